# Splits one `strace -f -ttt` trace of a signed-in `quorvel status` into
# phases by the system calls that mark their edges, and prints one line per
# phase: its name and its length in milliseconds. Only the program's own
# calls are read; a child's run is the span from its clone3 to its wait4.
# The trace must come from a run with `awg` on the search path.
$1 != main && main != "" { next }
{
  if (main == "") main = $1
  t = $2
  if (start == "" && /execve\(/) start = t
  else if (prefs == "" && /preferences\.json/) prefs = t
  else if (/clone3\(/ && !/resumed/) spawned[++runs] = t
  else if (/wait4 resumed|wait4\(.*= [0-9]/) reaped[runs] = t
  else if (curl == "" && /libcurl\.so/) curl = t
  else if (conf == "" && /openssl\.cnf/) conf = t
  else if (connected == "" && /connect\(/) connected = t
  else if (issuer == "" && /\/etc\/ssl\/certs\/[0-9a-f]+\.[0-9]/) issuer = t
  else if (/write\(1,/) printed = t
  else if (/\+\+\+ exited/) gone = t
}
function phase(name, from, to) { printf "%s\t%.2f\n", name, (to - from) * 1000 }
END {
  phase("process start, state directory", start, prefs)
  phase("awg show at start-up", spawned[1], reaped[1])
  phase("loading libcurl and its libraries", curl, conf)
  phase("libcurl and OpenSSL set-up", conf, connected)
  phase("TCP connect, TLS handshake to the issuer lookup", connected, issuer)
  phase("rest of the handshake, three requests, decoding", issuer, spawned[2])
  phase("awg show in the refresh", spawned[2], reaped[2])
  phase("saving preferences, output", reaped[2], printed)
  phase("exit", printed, gone)
  phase("whole run (traced)", start, gone)
}
