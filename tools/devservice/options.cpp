/*
 * Turns the service's command-line arguments into an Options value. ParseOptions splits each
 * argument into a name and an optional inline value, finds the matching entry in the table that
 * Rules builds once, and calls that entry's apply function, which checks the text and writes one
 * field. The first failure stops parsing, with the option name put in front of the message.
 * ParseBounded and ParseAddressList hold the number and list checks that several rules share. The
 * check that needs two options together runs after the loop, and UsageText returns the help text.
 */
#include "options.h"

#include <functional>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"
#include "requests.h"

namespace devservice {

namespace {

using Apply = std::function<base::Status(Options&, const std::string&)>;

// One command-line option: its name without the leading dashes, whether it takes a value, and the
// function that checks the value and stores it in Options. Flags receive empty text as their
// value.
struct OptionRule {
  std::string_view name;
  bool takesValue;
  Apply apply;
};

// Accepts only text that ParseInt64 reads as a number within min..max inclusive. A parse failure
// and an out-of-range number give the same message, so "--nodes -1" and "--mtu 12x" both report
// the range and quote the text.
base::Result<int64_t> ParseBounded(const std::string& text, int64_t min, int64_t max) {
  auto value = base::ParseInt64(text);
  if (!value || *value < min || *value > max) {
    return base::Fail("want a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", got " +
                      base::Quote(text));
  }
  return *value;
}

// Comma-separated; blanks around entries and empty entries are dropped.
base::Result<std::vector<std::string>> ParseAddressList(const std::string& text, bool allowPrefix) {
  std::vector<std::string> entries;
  size_t start = 0;
  // The <= bound makes the text after the last comma, or the whole text when there is no comma,
  // one more entry. For empty text the single empty entry is dropped and the result is an empty
  // list; this is how --dns "" asks for no DNS servers.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string_view entry = base::TrimSpace(std::string_view(text).substr(start, comma - start));
    if (!entry.empty()) {
      // allowPrefix chooses between networks with a /prefix (allowed IPs) and bare addresses
      // (DNS). The first bad entry fails the whole list.
      if (!IsIPLiteral(entry, allowPrefix)) {
        return base::Fail(base::Quote(entry) + (allowPrefix ? " is not an IP network" : " is not an IP address"));
      }
      entries.emplace_back(entry);
    }
    start = comma + 1;
  }
  return entries;
}

// Built on first use and kept for the rest of the process; ParseOptions searches it by name for
// every argument. Each apply function either stores a checked value or returns a failure without
// touching Options.
const std::vector<OptionRule>& Rules() {
  static const std::vector<OptionRule> rules = {
      {"help", false,
       [](Options& o, const std::string&) -> base::Status {
         o.help = true;
         return {};
       }},
      {"listen", true,
       [](Options& o, const std::string& v) -> base::Status {
         // The second argument is the lowest port accepted. It is 0 here so the listener may ask
         // for a free port; the node endpoint below passes 1, which refuses port 0.
         auto address = ParseHostPort(v, 0);
         if (!address) return base::Fail(address.error());
         o.listen = *address;
         return {};
       }},
      {"tls-cert", true,
       [](Options& o, const std::string& v) -> base::Status {
         // Only the path is stored; nothing here checks that the file exists.
         o.tlsCert = v;
         return {};
       }},
      {"tls-key", true,
       [](Options& o, const std::string& v) -> base::Status {
         o.tlsKey = v;
         return {};
       }},
      {"email", true,
       [](Options& o, const std::string& v) -> base::Status {
         // A loose check only: the text must be non-empty, at most 254 bytes long and contain an
         // '@'.
         if (v.empty() || v.size() > 254 || v.find('@') == std::string::npos) {
           return base::Fail("want an e-mail address, got " + base::Quote(v));
         }
         o.email = v;
         return {};
       }},
      {"password", true,
       [](Options& o, const std::string& v) -> base::Status {
         if (v.empty() || v.size() > 1024) return base::Fail("want a password of 1 to 1024 bytes");
         o.password = v;
         return {};
       }},
      {"nodes", true,
       [](Options& o, const std::string& v) -> base::Status {
         // Zero is accepted and sets nodeCount to 0, which generates no nodes. Leaving --nodes out
         // is different: nodeCount stays empty and the built-in catalogue is used.
         auto count = ParseBounded(v, 0, kMaxNodes);
         if (!count) return base::Fail(count.error());
         o.nodeCount = *count;
         return {};
       }},
      {"node-endpoint", true,
       [](Options& o, const std::string& v) -> base::Status {
         auto address = ParseHostPort(v, 1);
         if (!address) return base::Fail(address.error());
         o.nodeEndpoint = *address;
         return {};
       }},
      {"peer-public-key", true,
       [](Options& o, const std::string& v) -> base::Status {
         // IsKeyText requires exactly 44 characters of padded base64 that decode to 32 bytes, so
         // "AAAA" is refused.
         if (!IsKeyText(v)) return base::Fail("want the base64 text of a 32-byte key, got " + base::Quote(v));
         o.peerPublicKey = v;
         return {};
       }},
      {"tunnel-network", true,
       [](Options& o, const std::string& v) -> base::Status {
         auto network = ParseIPv4Network(v);
         if (!network) return base::Fail(network.error());
         o.tunnelNetwork = *network;
         return {};
       }},
      {"allowed-ips", true,
       [](Options& o, const std::string& v) -> base::Status {
         // The parsed list replaces the default entirely; it is not added to it.
         auto list = ParseAddressList(v, true);
         if (!list) return base::Fail(list.error());
         o.allowedIPs = std::move(*list);
         return {};
       }},
      {"dns", true,
       [](Options& o, const std::string& v) -> base::Status {
         auto list = ParseAddressList(v, false);
         if (!list) return base::Fail(list.error());
         o.dns = std::move(*list);
         return {};
       }},
      {"mtu", true,
       [](Options& o, const std::string& v) -> base::Status {
         auto mtu = ParseBounded(v, 576, 65535);
         if (!mtu) return base::Fail(mtu.error());
         o.mtu = *mtu;
         return {};
       }},
      {"keepalive", true,
       [](Options& o, const std::string& v) -> base::Status {
         auto seconds = ParseBounded(v, 0, 65535);
         if (!seconds) return base::Fail(seconds.error());
         o.keepalive = *seconds;
         return {};
       }},
      {"no-amneziawg-params", false,
       [](Options& o, const std::string&) -> base::Status {
         // Each flag sets its field only one way, so repeating a flag changes nothing more.
         o.amneziawgParams = false;
         return {};
       }},
      {"omit-tunnel-profile", false,
       [](Options& o, const std::string&) -> base::Status {
         o.omitTunnelProfile = true;
         return {};
       }},
      {"on-profile-created", true,
       [](Options& o, const std::string& v) -> base::Status {
         if (v.empty()) return base::Fail("want a program path");
         o.onProfileCreated = v;
         return {};
       }},
  };
  return rules;
}

}  // namespace

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-h" is the only short form and the only accepted argument that does not start with "--". It
    // does not stop parsing, so a bad argument after it still fails.
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return base::Fail("unexpected argument " + base::Quote(arg));
    const size_t equals = arg.find('=');
    // The name runs from after "--" to the first '=' or to the end. "--nodes=5" gives the name
    // "nodes" with the value "5"; "--nodes" gives "nodes" and takes its value from the next
    // argument.
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionRule* rule = nullptr;
    for (const auto& candidate : Rules()) {
      if (candidate.name == name) rule = &candidate;
    }
    // The message quotes the argument only up to any '=', so "--port=1" is reported as "--port"
    // without its value.
    if (rule == nullptr) return base::Fail("unknown option " + base::Quote(arg.substr(0, equals)));
    std::string value;
    if (!rule->takesValue) {
      if (equals != std::string::npos) return base::Fail("option --" + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it holds, even empty text or text
      // starting with "--", and the loop then skips it.
      value = args[++i];
    } else {
      return base::Fail("option --" + name + " needs a value");
    }
    // Options are applied in command-line order, so a repeated option keeps its last value.
    if (auto applied = rule->apply(options, value); !applied) {
      return base::Fail("--" + name + ": " + applied.error().message());
    }
  }
  // This runs after every argument because the two options may come in either order. Giving one
  // without the other fails even when --help is also given.
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return base::Fail("--tls-cert and --tls-key go together");
  }
  return options;
}

std::string UsageText() {
  return R"(Usage: quorvel-devservice [options]

A local development server of the Quorvel customer API with one demo
account and in-memory state. Every request is logged to standard output.

Options:
  --listen HOST:PORT          address to listen on (default 127.0.0.1:8787;
                              port 0 picks a free port)
  --tls-cert FILE             serve HTTPS with this PEM certificate chain
  --tls-key FILE              and this PEM private key
  --email ADDRESS             e-mail of the demo account (default demo@quorvel.test)
  --password TEXT             password of the demo account (default quorvel-demo)
  --nodes N                   generate N exit nodes instead of the built-in six
  --node-endpoint HOST:PORT   endpoint of every exit node
  --peer-public-key KEY       server public key sent in every tunnel profile
  --tunnel-network CIDR       IPv4 pool for tunnel addresses; the server takes
                              the first address (default 10.70.0.0/16)
  --allowed-ips LIST          comma-separated (default 0.0.0.0/0,::/0)
  --dns LIST                  comma-separated, empty for none (default 10.70.0.1)
  --mtu N                     interface MTU (default 1280)
  --keepalive N               persistent keepalive in seconds (default 25)
  --no-amneziawg-params       send no AmneziaWG obfuscation parameters
  --omit-tunnel-profile       answer profile requests without the tunnel profile
  --on-profile-created PROGRAM
                              run PROGRAM after a profile is created, with
                              QUORVEL_DEVICE_PUBLIC_KEY, QUORVEL_ASSIGNED_IP,
                              QUORVEL_NODE_ID, QUORVEL_DEVICE_ID and
                              QUORVEL_PROFILE_ID in its environment; the request
                              fails when it exits with a non-zero status
  -h, --help                  show this text
)";
}

}  // namespace devservice
