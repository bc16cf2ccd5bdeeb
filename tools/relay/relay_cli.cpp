/*
 * Turns the argument list into relay_cli_options and the final counters into text. parse() walks
 * the arguments in name and value pairs, gathers the rates, burst length, depth and seed in one
 * loss_settings, and copies that to the chosen directions only after the last argument, so the
 * order of options does not matter. On failure it returns false with a message in error, and out
 * may already be partly filled.
 */
#include "tools/relay/relay_cli.h"

#include <sstream>

#include <boost/asio/ip/address.hpp>

#include "tools/cli_number.h"

namespace rk_tools {
namespace {

// Both ends are allowed. The model compares a draw from 0 up to but not including 1 with the rate,
// so 0 never strikes and 1 strikes on every draw. A NaN fails both comparisons and is refused.
bool to_rate(const std::string& text, double& out) {
  return parse_double(text, out) && out >= 0 && out <= 1;
}

void counters(std::ostringstream& o, const char* side, const loss_counters& c) {
  o << side << ".seen=" << c.seen << "\n"
    << side << ".passed=" << c.passed << "\n"
    << side << ".dropped=" << c.dropped << "\n"
    << side << ".burst_dropped=" << c.burst_dropped << "\n"
    << side << ".bursts=" << c.bursts << "\n"
    << side << ".duplicated=" << c.duplicated << "\n"
    << side << ".reordered=" << c.reordered << "\n";
}

}  // namespace

bool relay_cli::parse(const std::vector<std::string>& args, relay_cli_options& out,
                      std::string& error) {
  relay_settings& s = out.settings;
  bool have_server = false;
  bool down = true, up = false;
  loss_settings loss;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help wins over whatever follows it and over a missing --server, but an error in an earlier
    // argument is reported first.
    if (a == "-h" || a == "--help") {
      out.help = true;
      return true;
    }
    if (i + 1 >= args.size()) {
      error = "missing value after " + a;
      return false;
    }
    const std::string& v = args[++i];
    int64_t n = 0;
    // Points at the field to fill when the option is one of the four rates, so that they share one
    // range check; null sends the argument on to the other branches.
    double* rate = a == "--loss"         ? &loss.loss
                   : a == "--burst-rate" ? &loss.burst_rate
                   : a == "--duplicate"  ? &loss.duplicate
                   : a == "--reorder"    ? &loss.reorder
                                         : nullptr;
    if (rate) {
      if (!to_rate(v, *rate)) {
        error = "bad value for " + a + " (want 0 to 1): " + v;
        return false;
      }
    } else if (a == "--server") {
      // Without a colon, substr(0, npos) yields the whole text, which does no harm: the npos test
      // below comes first and stops the port from being parsed.
      const size_t colon = v.rfind(':');
      boost::system::error_code bad;
      const auto address = boost::asio::ip::make_address(v.substr(0, colon), bad);
      if (colon == std::string::npos || bad || !address.is_v4() || !address.is_loopback() ||
          !parse_int64(v.substr(colon + 1), 1, 65535, n)) {
        error = "--server wants a loopback ADDRESS:PORT, got " + v;
        return false;
      }
      s.server = {address, static_cast<uint16_t>(n)};
      have_server = true;
    } else if (a == "--direction") {
      if (v != "down" && v != "up" && v != "both") {
        error = "--direction wants down, up or both";
        return false;
      }
      // "down" gives true and false, "up" gives false and true, "both" gives true twice. A
      // direction left out keeps the default settings, whose rates are all 0, and so passes
      // everything unchanged.
      down = v != "up";
      up = v != "down";
    } else {
      // The limits are set per option so that each cast below fits its target: 65535 for the
      // 16-bit port, UINT32_MAX for the seed, INT32_MAX for the ints. A burst length or depth of 0
      // is refused, since the model would then ignore the matching rate.
      int64_t lo = 0, hi = INT32_MAX;
      if (a == "--listen") hi = 65535;
      if (a == "--burst-length" || a == "--reorder-depth") lo = 1;
      if (a == "--seed") hi = UINT32_MAX;
      // The name is checked before the value, so a mistyped option is reported as unknown and not
      // as having a bad value.
      if (a != "--listen" && a != "--burst-length" && a != "--reorder-depth" && a != "--seed" &&
          a != "--hold" && a != "--duration") {
        error = "unknown option " + a;
        return false;
      }
      if (!parse_int64(v, lo, hi, n)) {
        error = "bad value for " + a + ": " + v;
        return false;
      }
      if (a == "--listen") s.listen_port = static_cast<uint16_t>(n);
      if (a == "--burst-length") loss.burst_length = static_cast<int>(n);
      if (a == "--reorder-depth") loss.reorder_depth = static_cast<int>(n);
      if (a == "--seed") loss.seed = static_cast<uint32_t>(n);
      if (a == "--hold") s.hold_ms = n;
      if (a == "--duration") out.duration_ms = n;
    }
  }
  if (!have_server) {
    error = "say where the server is: --server 127.0.0.1:PORT";
    return false;
  }
  // Both directions draw from the same settings, each from its own seed.
  if (down) s.down = loss;
  if (up) {
    s.up = loss;
    // With equal seeds both directions would draw the same numbers and the nth datagram each way
    // would meet the same fate. Seed 1 gives 1 down and 2 up; the largest seed wraps to 0, which
    // is well defined for unsigned numbers.
    s.up.seed = loss.seed + 1;
  }
  return true;
}

std::string relay_cli::usage() {
  // The defaults and exit codes in this text are written out by hand and must follow
  // loss_settings, relay_settings and exit_code when those change.
  return "usage: rk_lossy_relay --server 127.0.0.1:PORT [options]\n"
         "\n"
         "Relays UDP between one receiver and the server on the loopback address and spoils\n"
         "the traffic on the way. Point the receiver at the port printed as port=N.\n"
         "  --server ADDR:PORT   the server, on a loopback address\n"
         "  --listen PORT        the port receivers send to (any free port)\n"
         "  --loss R             chance of dropping a datagram (0 to 1)\n"
         "  --burst-rate R       chance of a datagram beginning a burst of drops\n"
         "  --burst-length N     datagrams one burst drops (3)\n"
         "  --duplicate R        chance of sending a datagram twice\n"
         "  --reorder R          chance of holding a datagram back\n"
         "  --reorder-depth N    later datagrams that overtake a held one (2)\n"
         "  --hold MS            longest a held datagram waits for overtakers (50)\n"
         "  --direction D        down (server to receiver, the default), up or both\n"
         "  --seed N             the random seed (1); the same seed gives the same run\n"
         "  --duration MS        stop after MS ms (0: run until interrupted)\n"
         "\n"
         "Exit status: 0 done, 1 usage, 6 cannot bind. Counters go to standard output.\n";
}

std::string relay_cli::summary(const loss_counters& down, const loss_counters& up,
                               uint64_t refused) {
  std::ostringstream o;
  counters(o, "down", down);
  counters(o, "up", up);
  o << "refused=" << refused << "\n";
  return o.str();
}

}  // namespace rk_tools
