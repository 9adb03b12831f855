// The encoder's match finder on its own: every match it reports lies inside the window and is
// as long as the bytes say, matches a window back are found and one further are not, and a
// finder that forgot its positions reports what a new one reports.
#include "lzh/match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lzh/lh5_parser.h"
#include "lzh_test_support.h"

namespace lzh_test {
namespace {

using lzh::kMatchPadding;
using lzh::kMaxMatch;
using lzh::kMinMatch;
using lzh::MatchFinder;

// The encoder asks for matches a chunk at a time, none longer than the rest of the chunk.
constexpr std::size_t kChunk = lzh::Lh5Parser::kChunk;

// What find reported at one position.
struct Report {
  std::size_t position, first, last, distance;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) {
  *os << "at " << r.position << ": lengths " << r.first << "-" << r.last << " distance "
      << r.distance;
}

// The bytes and their padding as the encoder's buffer holds them.
std::vector<std::uint8_t> Buffer(const std::string& data) {
  std::vector<std::uint8_t> buffer(data.size() + kMatchPadding, 0);
  std::memcpy(buffer.data(), data.data(), data.size());
  return buffer;
}

// The positions before primed added as the window before the data, then every position after
// searched as the encoder searches it, no match longer than the rest of its chunk.
std::vector<Report> Scan(MatchFinder& finder, const std::vector<std::uint8_t>& buffer,
                         std::size_t size, std::size_t primed,
                         std::vector<std::size_t>* longestAt = nullptr) {
  std::vector<Report> reports;
  for (std::size_t p = 0; p < primed; ++p) finder.insert(buffer.data(), p, size);
  for (std::size_t p = primed; p < size; ++p) {
    const std::size_t clamp = kChunk - (p - primed) % kChunk;
    std::size_t lastSeen = 0;
    const std::size_t longest =
        finder.find(buffer.data(), p, size, std::min(clamp, size - p),
                    [&](std::size_t first, std::size_t last, std::size_t distance) {
                      reports.push_back({p, first, last, distance});
                      lastSeen = last;
                    });
    EXPECT_EQ(longest, lastSeen) << "the longest reported at " << p;
    if (longestAt) longestAt->push_back(longest);
  }
  return reports;
}

// Random bytes with a copy from exactly the farthest distance allowed and one from a byte
// further.
std::string WindowEdge(std::size_t window) {
  std::string data = RandomBytes(3 * window, 7);
  data.replace(window + 1000, 200, data, 1001, 200);
  data.replace(window + 5000, 200, data, 5000, 200);
  return data;
}

// A run of one byte, then text, then a run of another.
std::string RunsAndText(std::size_t) {
  return std::string(5000, 'a') + Text(30000, 3) + std::string(700, '\0');
}

std::string TextOnly(std::size_t window) {
  return Text(3 * window + 777, 11);
}

// Text, its copy more than a window later, and random bytes between.
std::string RepeatBeyondTheWindow(std::size_t window) {
  std::string text = Text(20000, 5);
  return text + RandomBytes(window, 6) + text;
}

std::string Random(std::size_t window) {
  return RandomBytes(2 * window + 333, 9);
}

struct Shape {
  const char* name;
  std::string (*make)(std::size_t window);
  std::size_t primed;  // positions added as the window before the data
};

const Shape kShapes[] = {
    {"window_edge", WindowEdge, 0},
    {"window_edge_primed", WindowEdge, 2000},
    {"runs_and_text", RunsAndText, 0},
    {"text", TextOnly, 0},
    {"repeat_beyond_the_window", RepeatBeyondTheWindow, 0},
    {"random", Random, 0},
};

struct Case {
  const Shape* shape;
  int windowBits;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.shape->name) + "_window_bits_" +
         std::to_string(info.param.windowBits);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.shape->name << ", window bits " << c.windowBits;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Shape& shape : kShapes)
    for (int bits : {13, 15, 16}) cases.push_back({&shape, bits});
  return cases;
}

class MatchFinderShapes : public testing::TestWithParam<Case> {};

// Distances from 1 to one byte short of the window (the decoders keep one window), never before
// the data; each report continues the one before it at a greater distance; its longest length
// matches byte for byte and, unless cut by the chunk or the longest match, a byte more does not.
TEST_P(MatchFinderShapes, EveryReportedMatchIsInTheWindowAndAsLongAsTheBytesSay) {
  const Shape& shape = *GetParam().shape;
  const std::size_t window = std::size_t{1} << GetParam().windowBits;
  const std::string data = shape.make(window);
  const auto buffer = Buffer(data);
  MatchFinder finder(GetParam().windowBits);
  const auto reports = Scan(finder, buffer, data.size(), shape.primed);

  std::size_t matches = 0;
  for (std::size_t k = 0; k < reports.size(); ++k) {
    const Report& r = reports[k];
    SCOPED_TRACE(testing::PrintToString(r));
    ASSERT_GE(r.distance, 1u);
    ASSERT_LE(r.distance, window - 1);
    ASSERT_LE(r.distance, r.position);
    const bool continues = k > 0 && reports[k - 1].position == r.position;
    EXPECT_EQ(r.first, continues ? reports[k - 1].last + 1 : kMinMatch);
    if (continues) {
      EXPECT_GT(r.distance, reports[k - 1].distance);
    }
    ASSERT_LE(r.first, r.last);
    const std::size_t clamp = kChunk - (r.position - shape.primed) % kChunk;
    const std::size_t limit = std::min({clamp, kMaxMatch, data.size() - r.position});
    ASSERT_LE(r.last, limit);
    const std::uint8_t* here = buffer.data() + r.position;
    const std::uint8_t* there = here - r.distance;
    ASSERT_EQ(std::memcmp(here, there, r.last), 0);
    if (r.last < limit) {
      EXPECT_NE(here[r.last], there[r.last]);
    }
    matches += continues ? 0 : 1;
  }
  if (shape.make != Random) {
    EXPECT_GT(matches, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatchFinderShapes, testing::ValuesIn(Cases()), CaseName);

// A copy from window - 1 bytes back is found whole, from positions searched or only added; one
// from a byte further is not found. A run is found at distance 1, as long as a match may be.
TEST(MatchFinder, FindsAMatchAWindowBackButNotOneFurtherAndRunsWhole) {
  for (int bits : {13, 15, 16}) {
    const std::size_t window = std::size_t{1} << bits;
    for (std::size_t primed : {std::size_t{0}, std::size_t{2000}}) {
      SCOPED_TRACE("window bits " + std::to_string(bits) + ", primed " + std::to_string(primed));
      const std::string data = WindowEdge(window);
      const auto buffer = Buffer(data);
      MatchFinder finder(bits);
      std::vector<std::size_t> longestAt;
      const auto reports = Scan(finder, buffer, data.size(), primed, &longestAt);
      const Report farthest{window + 1000, kMinMatch, 200, window - 1};
      EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const Report& r) {
        return r.position == farthest.position && r.distance == farthest.distance &&
               r.last >= farthest.last;
      })) << testing::PrintToString(farthest);
      EXPECT_LT(longestAt[window + 5000 - primed], 16u);
    }
    const std::string run = RunsAndText(window);
    MatchFinder finder(bits);
    const auto reports = Scan(finder, Buffer(run), run.size(), 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Report{1, kMinMatch, kMaxMatch, 1}));
  }
}

// After forget the finder reports exactly what a new one reports on the next member's data,
// whether the member before was smaller than a table of heads (only its heads cleared) or
// larger (all cleared), and whether the next one repeats it or not.
TEST(MatchFinder, AfterForgetItReportsWhatANewFinderReports) {
  struct Member {
    const char* name;
    std::string before, next;
  };
  const Member members[] = {
      {"small, the same again", Text(3000, 1), Text(3000, 1)},
      {"small, then other text", Text(3000, 1), Text(40000, 2)},
      {"one byte short of the heads' table", Text(16383, 1), Text(16383, 1)},
      {"the size of the heads' table", Text(16384, 1), Text(20000, 1)},
      {"large, the same again", Text(150000, 1), Text(150000, 1)},
      {"large, then a small one", Text(150000, 1), Text(2000, 1)},
      {"runs, then runs", std::string(70000, 'x'), std::string(300, 'x')},
  };
  for (int bits : {13, 16}) {
    for (const Member& member : members) {
      SCOPED_TRACE(std::string(member.name) + ", window bits " + std::to_string(bits));
      MatchFinder used(bits);
      auto buffer = Buffer(member.before);
      Scan(used, buffer, member.before.size(), 0);
      used.forget(buffer.data(), member.before.size());

      buffer.assign(member.next.size() + kMatchPadding, 0);
      std::memcpy(buffer.data(), member.next.data(), member.next.size());
      MatchFinder fresh(bits);
      EXPECT_EQ(Scan(used, buffer, member.next.size(), 0),
                Scan(fresh, buffer, member.next.size(), 0));
    }
  }
}

}  // namespace
}  // namespace lzh_test
