// The manual page names every message the program can write, each once.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "messages.hpp"

namespace {

// A file that cannot be opened gives an empty string, in which diagnostic_entries counts 0
// entries.
std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Makes the text match itself literally in a std::regex: "a.b" becomes "a\.b".
std::string escape_for_regex(const std::string& text) {
  std::string escaped;
  for (const char byte : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(byte) != std::string_view::npos) escaped += '\\';
    escaped += byte;
  }
  return escaped;
}

// Each message as a pattern of its rendered line, with `\S+` for a value spliced in.
std::vector<std::string> message_patterns() {
  std::vector<std::string> patterns;
  for (std::string_view message : wordfmt::messages::ALL) {
    std::string pattern;
    for (std::size_t placeholder;
         (placeholder = message.find(wordfmt::messages::PLACEHOLDER)) != std::string_view::npos;) {
      // The message is a view held by value, so cutting its front off leaves the table untouched.
      // The spliced value must be at least one character long and contain no whitespace.
      pattern += escape_for_regex(std::string(message.substr(0, placeholder))) + "\\S+";
      message.remove_prefix(placeholder + wordfmt::messages::PLACEHOLDER.size());
    }
    pattern += escape_for_regex(std::string(message));
    // The lines compared come from getline and carry no line end, so a pattern that kept one could
    // not match.
    std::erase(pattern, '\r');
    std::erase(pattern, '\n');
    patterns.push_back(pattern);
  }
  return patterns;
}

// The DIAGNOSTICS section as a reader sees it, one paragraph or list tag to a line.
std::vector<std::string> rendered_diagnostics() {
  // The -P options keep escape sequences and overstriking out of the text, and the very long line
  // stops groff from wrapping a message over two lines.
  const std::string command = std::string(WORDFMT_GROFF) +
                              " -man -Tutf8 -P-c -P-b -P-u -rLL=1000n " WORDFMT_MAN_PAGE
                              " 2>/dev/null";
  FILE* const output = popen(command.c_str(), "r");
  if (output == nullptr) return {};
  std::string text;
  char block[4096];
  for (std::size_t count; (count = std::fread(block, 1, sizeof block, output)) > 0;) {
    text.append(block, count);
  }
  pclose(output);
  std::vector<std::string> lines;
  std::istringstream stream(text);
  bool inside = false;
  for (std::string line; std::getline(stream, line);) {
    // Only headings and the page's header and footer start in the first column, so such a line
    // opens or closes the section. The heading itself is kept as a line too.
    if (!line.empty() && line[0] != ' ') inside = line == "DIAGNOSTICS";
    if (!inside || line.find_first_not_of(' ') == std::string::npos) continue;
    lines.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return lines;
}

// The tags of the DIAGNOSTICS list in the page's source, one for each message.
std::size_t diagnostic_entries(const std::string& page) {
  const std::size_t section = page.find("\n.SH DIAGNOSTICS\n");
  if (section == std::string::npos) return 0;
  const std::size_t section_end = page.find("\n.SH ", section + 1);
  std::size_t entries = 0;
  // If this is the last section, section_end is npos, and the loop still ends because a failed
  // find returns npos as well. Only a bare .TP line counts; one with an indent argument does not.
  for (std::size_t at = section; (at = page.find("\n.TP\n", at + 1)) < section_end;) ++entries;
  return entries;
}

// The pattern must match a whole rendered line, so each message needs a line to itself. The loop
// finds messages that are absent or repeated; the final count finds entries that belong to no
// message.
TEST(ManPage, ListsEveryMessageOfTheProgramExactlyOnce) {
  const std::vector<std::string> patterns = message_patterns();
  const std::vector<std::string> lines = rendered_diagnostics();
  ASSERT_FALSE(lines.empty()) << "no DIAGNOSTICS section rendered from " WORDFMT_MAN_PAGE;
  for (const std::string& pattern : patterns) {
    const std::regex message(pattern);
    int listed = 0;
    for (const std::string& line : lines) listed += std::regex_match(line, message) ? 1 : 0;
    EXPECT_EQ(listed, 1) << "message /" << pattern << "/";
  }
  EXPECT_EQ(diagnostic_entries(read_file(WORDFMT_MAN_PAGE)), patterns.size())
      << "DIAGNOSTICS has another number of entries than the program has messages";
}

}  // namespace
