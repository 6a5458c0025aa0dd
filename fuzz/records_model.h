// The decoding rules for the service records, applied once more to the
// parsed JSON tree by a second, table-driven decoder. Its result is written
// in the canonical form of records_dump.h, so that the fuzz target can
// compare it with what the real decoder gives, byte for byte.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json_tree.h"
#include "records_dump.h"

namespace fuzzmodel {

// Rebuilds a record from the parsed tree: a Record holds one Slot per Field of its table, Decode
// routes each object member by key to DecodeField, and Write turns the filled slots back into
// text. Expected runs both on a fresh Record, so every field starts zero, empty or false, or
// absent if optional. Required nested records are allocated up front and therefore written even
// when the input never names them; optional ones exist only once a member for them has decoded.
// Strings go through Writer::AppendString so the text can equal Dump exactly.
enum class Type { Int, Text, Bool, OptInt, OptText, OptBool, Texts, Params, Record, OptRecord, Records };

struct Field;
using Schema = std::vector<Field>;
struct Field {
  std::string_view key;
  Type type;
  // Dereferenced by Record's constructor and DecodeField for Record, OptRecord and Records, so it
  // must be set for those.
  const Schema* schema = nullptr;  // for the record types
};

// Each table lists the keys in the order of the record's members.
inline const Schema kAccount = {
    {"id", Type::Int},
    {"email", Type::Text},
    {"role", Type::Text},
    {"status", Type::Text},
    {"subscription_status", Type::Text},
    {"service_enabled", Type::Bool},
    {"plan_gb", Type::Int},
    {"quota_bytes", Type::Int},
    {"used_bytes", Type::Int},
    {"cycle_used_bytes", Type::OptInt},
    {"cycle_quota_bytes", Type::OptInt},
    {"monthly_price_cents", Type::Int},
    {"billing_provider", Type::Text},
    {"billing_portal_url", Type::Text},
    {"billing_account_token", Type::OptText},
    {"subscription_current_period_start", Type::OptText},
    {"subscription_current_period_end", Type::OptText},
    {"service_block_reason", Type::OptText},
};
inline const Schema kExitNode = {
    {"id", Type::Int},        {"name", Type::Text},        {"provider", Type::Text},
    {"region", Type::Text},   {"status", Type::Text},      {"runtime", Type::Text},
    {"endpoint", Type::Text}, {"awg_enabled", Type::Bool}, {"has_ipv6", Type::Bool},
};
inline const Schema kDeviceProfile = {
    {"id", Type::Int},
    {"node_id", Type::Int},
    {"node_name", Type::Text},
    {"region", Type::Text},
    {"protocol", Type::Text},
    {"assigned_ip", Type::Text},
    {"assigned_ipv6", Type::Text},
    {"enabled", Type::Bool},
    {"last_handshake_at", Type::OptText},
    {"rx_bytes", Type::Int},
    {"tx_bytes", Type::Int},
};
inline const Schema kCustomerDevice = {
    {"id", Type::Int},
    {"name", Type::Text},
    {"platform", Type::Text},
    {"enabled", Type::Bool},
    {"public_key", Type::Text},
    {"last_selected_node_id", Type::OptInt},
    {"profiles", Type::Records, &kDeviceProfile},
};
inline const Schema kTunnelInterface = {
    {"addresses", Type::Texts}, {"dns", Type::Texts}, {"mtu", Type::Int}, {"private_key", Type::OptText}};
inline const Schema kTunnelPeer = {{"public_key", Type::Text},
                                   {"preshared_key", Type::Text},
                                   {"endpoint", Type::Text},
                                   {"allowed_ips", Type::Texts},
                                   {"persistent_keepalive", Type::Int}};
inline const Schema kTunnelNode = {
    {"id", Type::Int}, {"name", Type::Text}, {"region", Type::Text}, {"status", Type::Text}, {"runtime", Type::Text}};
inline const Schema kTunnelProfile = {
    {"id", Type::Int},
    {"protocol", Type::Text},
    {"interface", Type::Record, &kTunnelInterface},
    {"peer", Type::Record, &kTunnelPeer},
    {"amneziawg", Type::Params},
    {"node", Type::Record, &kTunnelNode},
};
// With the body {} under kAccountResponse, the allocated account is written with its defaults,
// {"account":{"id":0,"email":"",...}}, and its optional members left out.
inline const Schema kSessionResponse = {{"token", Type::Text}, {"account", Type::Record, &kAccount}};
inline const Schema kAccountResponse = {{"account", Type::Record, &kAccount}};
inline const Schema kNodeListResponse = {{"nodes", Type::Records, &kExitNode}};
inline const Schema kDeviceListResponse = {{"devices", Type::Records, &kCustomerDevice}};
inline const Schema kDeviceCreateResponse = {{"device", Type::Record, &kCustomerDevice},
                                             {"private_key", Type::OptText}};
// tunnel_profile exists only after a non-null member for it decodes, and a later null drops it
// again.
inline const Schema kDeviceProfileResponse = {
    {"profile", Type::Record, &kDeviceProfile},
    {"tunnel_profile", Type::OptRecord, &kTunnelProfile},
    {"config", Type::OptText},
    {"created", Type::OptBool},
};
inline const Schema kAPIErrorEnvelope = {
    {"error", Type::Text},
    {"status", Type::OptText},
    {"subscription_status", Type::OptText},
    {"account", Type::OptRecord, &kAccount},
};

struct Record;
struct Slot {
  bool present = false;  // optional members only
  int64_t integer = 0;
  std::string text;
  bool boolean = false;
  std::vector<std::string> texts;
  std::map<std::string, int64_t> params;
  // Always allocated for Type::Record; for OptRecord a null pointer means absent and Write skips
  // the field.
  std::unique_ptr<Record> record;
  std::vector<Record> records;
};
struct Record {
  const Schema* schema;
  std::vector<Slot> slots;
  // Builds required nested records recursively through their own constructors, so a fresh
  // kDeviceProfileResponse record has profile allocated and tunnel_profile empty.
  explicit Record(const Schema& s) : schema(&s), slots(s.size()) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i].type == Type::Record) slots[i].record = std::make_unique<Record>(*s[i].schema);
    }
  }
};

using Kind = fuzztree::Value::Kind;

// Plain fields keep their value on null, optional ones become absent.
inline bool DecodeScalar(const fuzztree::Value& v, Type type, Slot& slot) {
  const bool optional = type == Type::OptInt || type == Type::OptText || type == Type::OptBool;
  // With {"id":5,"id":null} the id stays 5, while {"config":"x","config":null} leaves config
  // absent and out of the text.
  if (v.kind == Kind::Null) {
    if (optional) slot = Slot{};
    return true;
  }
  // Only the exact tree kind is accepted: a string "5" for an Int field fails the whole decode.
  if (type == Type::Int || type == Type::OptInt) {
    if (v.kind != Kind::Integer) return false;
    slot.integer = v.integer;
  } else if (type == Type::Text || type == Type::OptText) {
    if (v.kind != Kind::String) return false;
    slot.text = v.text;
  } else {
    if (v.kind != Kind::Bool) return false;
    slot.boolean = v.boolean;
  }
  slot.present = true;
  return true;
}

inline bool Decode(const fuzztree::Value& v, Record& record);

// A false result fails the entire record. For a repeated key each case chooses whether the new
// value replaces the slot's contents or merges into them.
inline bool DecodeField(const fuzztree::Value& v, const Field& field, Slot& slot) {
  switch (field.type) {
    case Type::Texts:
      // A null list empties the slot and an array replaces it; a null element becomes an empty
      // string, so ["a",null] gives ["a",""].
      if (v.kind == Kind::Null) return slot.texts.clear(), true;
      if (v.kind != Kind::Array) return false;
      slot.texts.clear();
      for (const auto& element : v.members) {
        if (element.value.kind == Kind::Null) {
          slot.texts.emplace_back();
        } else if (element.value.kind == Kind::String) {
          slot.texts.push_back(element.value.text);
        } else {
          return false;
        }
      }
      return true;
    case Type::Params:
      // Entries are added to those of an earlier member of the same name.
      if (v.kind == Kind::Null) return slot.params.clear(), true;
      if (v.kind != Kind::Object) return false;
      // A repeated name keeps its last value and a null stores 0, so {"a":1,"a":null} gives
      // {"a":0}.
      for (const auto& member : v.members) {
        if (member.value.kind == Kind::Null) {
          slot.params[member.key] = 0;
        } else if (member.value.kind == Kind::Integer) {
          slot.params[member.key] = member.value.integer;
        } else {
          return false;
        }
      }
      return true;
    case Type::Record:
      // Decodes into the preallocated record, so a second member of the same key merges into what
      // the first set.
      return Decode(v, *slot.record);
    case Type::OptRecord:
      if (v.kind == Kind::Null) {
        slot.record.reset();
        return true;
      }
      // Created on first use; a later member of the same key merges into it unless a null has
      // reset it.
      if (!slot.record) slot.record = std::make_unique<Record>(*field.schema);
      return Decode(v, *slot.record);
    case Type::Records:
      if (v.kind == Kind::Null) return slot.records.clear(), true;
      if (v.kind != Kind::Array) return false;
      // Each array starts a new list of fresh records, and a null element stays a record of
      // defaults because Decode accepts null.
      slot.records.clear();
      for (const auto& element : v.members) {
        slot.records.emplace_back(*field.schema);
        if (!Decode(element.value, slot.records.back())) return false;
      }
      return true;
    default:
      return DecodeScalar(v, field.type, slot);
  }
}

// Members in document order; a key that equals a field's key picks it, else
// one that matches ignoring case; unknown keys are skipped.
inline bool Decode(const fuzztree::Value& v, Record& record) {
  // A null keeps the current contents and succeeds, so a null body gives a record of defaults; any
  // other non-object fails.
  if (v.kind == Kind::Null) return true;
  if (v.kind != Kind::Object) return false;
  const Schema& schema = *record.schema;
  for (const auto& member : v.members) {
    std::optional<size_t> match;
    // The exact search covers the whole table before any loose one, so an exact key never loses to
    // an earlier field that only matches through KeyMatches.
    for (size_t i = 0; i < schema.size() && !match; ++i) {
      if (member.key == schema[i].key) match = i;
    }
    for (size_t i = 0; i < schema.size() && !match; ++i) {
      if (fuzzcheck::KeyMatches(member.key, schema[i].key)) match = i;
    }
    // Unmatched members are skipped; the first failing field stops the walk, leaving a half-filled
    // record that Expected discards.
    if (match && !DecodeField(member.value, schema[*match], record.slots[*match])) return false;
  }
  return true;
}

// Mirrors Writer byte for byte: no white space, the same escaping, std::to_string for integers and
// fields in table order.
inline void Write(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  const Schema& schema = *record.schema;
  for (size_t i = 0; i < schema.size(); ++i) {
    const Field& field = schema[i];
    const Slot& slot = record.slots[i];
    const bool optional = field.type == Type::OptInt || field.type == Type::OptText || field.type == Type::OptBool;
    // Only absent optional scalars and missing optional records are skipped; every other field is
    // written even when zero or empty.
    if ((optional && !slot.present) || (field.type == Type::OptRecord && !slot.record)) continue;
    if (!first) out += ',';
    first = false;
    fuzzdump::Writer::AppendString(out, field.key);
    out += ':';
    switch (field.type) {
      case Type::Int:
      case Type::OptInt:
        out += std::to_string(slot.integer);
        break;
      case Type::Text:
      case Type::OptText:
        fuzzdump::Writer::AppendString(out, slot.text);
        break;
      case Type::Bool:
      case Type::OptBool:
        out += slot.boolean ? "true" : "false";
        break;
      case Type::Texts:
        out += '[';
        for (size_t k = 0; k < slot.texts.size(); ++k) {
          if (k > 0) out += ',';
          fuzzdump::Writer::AppendString(out, slot.texts[k]);
        }
        out += ']';
        break;
      case Type::Params: {
        out += '{';
        bool firstParam = true;
        // std::map order, so names come out sorted, as Writer's map overload writes them.
        for (const auto& [name, value] : slot.params) {
          if (!firstParam) out += ',';
          firstParam = false;
          fuzzdump::Writer::AppendString(out, name);
          out += ':' + std::to_string(value);
        }
        out += '}';
        break;
      }
      case Type::Record:
      case Type::OptRecord:
        Write(out, *slot.record);
        break;
      case Type::Records:
        out += '[';
        for (size_t k = 0; k < slot.records.size(); ++k) {
          if (k > 0) out += ',';
          Write(out, slot.records[k]);
        }
        out += ']';
        break;
    }
  }
  out += '}';
}

// The canonical text of the record the rules give for `tree`, or nullopt
// where they make the decode fail.
inline std::optional<std::string> Expected(const fuzztree::Value& tree, const Schema& schema) {
  Record record(schema);
  // Any failure in the tree gives nullopt, which the fuzz target expects to coincide with a decode
  // error.
  if (!Decode(tree, record)) return std::nullopt;
  std::string out;
  Write(out, record);
  return out;
}

}  // namespace fuzzmodel
