#include "web/client_recovery_html.h"

#include <algorithm>
#include <vector>

#include "http/html_get_params.h"
#include "server/server_interface.h"

namespace {

const int kLevels = 100;

// The chart: the top row is level 99. A bucket's column is filled in the levels below its
// count divided by a hundredth of the largest count, so the largest fills all 100.
std::string chart(const std::vector<unsigned short>& counts, unsigned short maximum) {
  const float scale = static_cast<float>(maximum / 100.0);
  const std::string row = "<tr style=\"height:3px;border:0;margin:0;padding:0\">";
  const std::string filled = "<td style=\"width:3px;height:3px;background-color:black\"></td>";
  const std::string blank = "<td style=\"width:3px;height:3px\"></td>";
  std::string text =
      "<table style=\"border:0;margin:0;padding:0;border-collapse:collapse\" cellspacing=\"0\" "
      "cellpadding=\"0\">";
  for (int level = kLevels - 1; level >= 0; --level) {
    text += row;
    for (const unsigned short count : counts) {
      // All counts zero: nothing to scale, every cell blank.
      const bool black =
          maximum != 0 && static_cast<float>(level) < static_cast<float>(count) / scale;
      text += black ? filled : blank;
    }
    text += "</tr>";
  }
  return text + "</table>";
}

}  // namespace

bool client_recovery_html::operator()(html_get_params& params, std::string& content) {
  const boost::optional<node_guid> id = params.get<node_guid>("id");
  if (!id) return false;
  std::vector<unsigned short> counts;
  unsigned int span = 0;
  if (!m_server->client_recovery_histogram(*id, counts, span)) return false;

  const unsigned short maximum =
      counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  content =
      "<html><body><center>"
      "<table style=\"border:0;margin:0;padding:0;empty-cells:hide\" cellspacing=\"0\" "
      "cellpadding=\"0\">"
      "<tr><td valign=\"top\">" +
      std::to_string(maximum) +
      "</td>"
      "<td style=\"border:1px solid grey\">" +
      chart(counts, maximum) +
      "</td><td></td></tr>"
      "<tr><td align=\"center\">0</td><td align=\"right\">" +
      std::to_string(span) +
      "</td>"
      "<td align=\"left\">seconds</td></tr>"
      "</table></center></body></html>";
  return true;
}
