// The notes behind the benchmark targets' known limits stay readable: each
// paragraph of bench/known_limits.md short enough to take in at once, and
// every target row that points there finds its own section.
#include "test_data.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongestParagraph = 600;

fs::path benchFolder() {
  return fs::path(tarn::testing::testDataDir()).parent_path().parent_path() / "bench";
}

// Characters, not bytes: the notes use ×, − and the like.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The paragraphs of a Markdown text: runs of lines between blank lines,
// headings left out, each run's lines joined by spaces.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  const auto close = [&] {
    if (!current.empty()) out.push_back(current);
    current.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line.starts_with("#")) {
      close();
      continue;
    }
    current += current.empty() ? line : " " + line;
  }
  close();
  return out;
}

// The notes' section headings: "## program `benchmark` figure".
std::set<std::string> headings(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("## ")) out.insert(line.substr(3));
  return out;
}

// The heading each target row that names the notes expects.
std::vector<std::string> citedSections(const std::string& targets) {
  std::vector<std::string> out;
  std::istringstream in(targets);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#") || line.find("known_limits.md") == std::string::npos) continue;
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 3) continue;
    out.push_back(fields[0] + " `" + fields[1] + "` " + fields[2]);
  }
  return out;
}

TEST(KnownLimits, ReadsParagraphsAndCountsCharacters) {
  const std::string text = "# Title\n\nfirst line\nsecond\n\n## a `b` c\n\n\xC3\x97 one\n";
  EXPECT_EQ(paragraphs(text), (std::vector<std::string>{"first line second", "\xC3\x97 one"}));
  EXPECT_EQ(characters("\xC3\x97 one"), 5u);
  EXPECT_EQ(headings(text), std::set<std::string>{"a `b` c"});
  EXPECT_EQ(citedSections("# known_limits.md\nfr\tBM_X/1\treal_ms\t-\t<= 1\tslow "
                          "(bench/known_limits.md)\nfr\tBM_Y\treal_ms\t-\t<= 1\t-\n"),
            std::vector<std::string>{"fr `BM_X/1` real_ms"});
}

TEST(KnownLimits, EveryParagraphIsShort) {
  const std::string text = tarn::testing::readFile(benchFolder() / "known_limits.md");
  const std::vector<std::string> found = paragraphs(text);
  ASSERT_FALSE(found.empty()) << "no notes at " << benchFolder() / "known_limits.md";
  for (const std::string& paragraph : found)
    EXPECT_LE(characters(paragraph), kLongestParagraph) << paragraph.substr(0, 120) << "…";
}

TEST(KnownLimits, EveryRowThatCitesTheNotesHasItsSection) {
  const std::set<std::string> sections =
      headings(tarn::testing::readFile(benchFolder() / "known_limits.md"));
  const std::vector<std::string> cited =
      citedSections(tarn::testing::readFile(benchFolder() / "targets.tsv"));
  ASSERT_FALSE(cited.empty());
  for (const std::string& section : cited)
    EXPECT_TRUE(sections.contains(section)) << "no section \"" << section << "\"";
}

} // namespace
