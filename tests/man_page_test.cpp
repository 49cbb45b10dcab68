// The manual page names every message the program can write, each once.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string escape_for_regex(const std::string& text) {
  std::string escaped;
  for (const char byte : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(byte) != std::string_view::npos) escaped += '\\';
    escaped += byte;
  }
  return escaped;
}

// The contents of the C++ string literal whose opening quote is at `at`; `at` ends past it.
std::string read_literal(const std::string& source, std::size_t& at) {
  std::string text;
  for (++at; at < source.size() && source[at] != '"'; ++at) {
    if (source[at] != '\\') {
      text += source[at];
      continue;
    }
    switch (source[++at]) {
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      default:
        text += source[at];
    }
  }
  ++at;
  return text;
}

// Whether source text between two literals adds a value to the message, not only joins them.
bool splices_value(std::string between) {
  for (std::size_t found; (found = between.find("std::string")) != std::string::npos;) {
    between.erase(found, std::string("std::string").size());
  }
  return between.find_first_not_of(" \n\t+()") != std::string::npos;
}

bool follows_plus(const std::string& before) {
  const std::size_t last = before.find_last_not_of(" \n\t");
  return last != std::string::npos && before[last] == '+';
}

// Every statement of the driver that builds a text ending in a line feed is a message, but for
// the help text; each becomes a pattern in which `\S+` stands for a value spliced in.
std::vector<std::string> message_patterns(const std::string& source) {
  std::vector<std::string> patterns;
  std::string pattern;
  std::string between;  // source text since the last literal of the statement
  bool has_literal = false;
  bool ends_line = false;
  bool is_help_text = false;
  for (std::size_t at = 0; at < source.size();) {
    if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      continue;
    }
    if (source.compare(at, 2, "/*") == 0) {
      at = source.find("*/", at);
      if (at == std::string::npos) break;
      at += 2;
      continue;
    }
    const char byte = source[at];
    if (byte == '\'') {
      at = source.find('\'', at + (source[at + 1] == '\\' ? 3 : 2)) + 1;
      continue;
    }
    if (byte == '"') {
      const bool value_before = has_literal ? splices_value(between) : follows_plus(between);
      if (between.find("HELP_TEXT") != std::string::npos) is_help_text = true;
      std::string text = read_literal(source, at);
      if (!text.empty() && text.back() == '\n') ends_line = true;
      std::erase(text, '\r');
      std::erase(text, '\n');
      if (value_before) pattern += "\\S+";
      pattern += escape_for_regex(text);
      has_literal = true;
      between.clear();
      continue;
    }
    if (byte == ';' || byte == '{' || byte == '}') {
      if (between.find("HELP_TEXT") != std::string::npos) is_help_text = true;
      if (ends_line && !is_help_text) patterns.push_back(pattern);
      pattern.clear();
      between.clear();
      has_literal = ends_line = is_help_text = false;
    } else {
      between += byte;
    }
    ++at;
  }
  return patterns;
}

// The DIAGNOSTICS section as a reader sees it, one paragraph or list tag to a line.
std::vector<std::string> rendered_diagnostics() {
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
  for (std::size_t at = section; (at = page.find("\n.TP\n", at + 1)) < section_end;) ++entries;
  return entries;
}

TEST(ManPage, ListsEveryMessageOfTheProgramExactlyOnce) {
  const std::vector<std::string> patterns = message_patterns(read_file(WORDFMT_MESSAGE_SOURCE));
  ASSERT_FALSE(patterns.empty()) << "no message found in " WORDFMT_MESSAGE_SOURCE;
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
