// The difficulty labels take a click anywhere on their letters, at the
// sizes where the face's letters reach below or beside the labels' old
// 200 x 40 boxes. Where the letters stand is read from the pixels: each
// label, as the title screen recorded drawing it, is painted again alone on
// black and grabbed back from the headless picture.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/startup/startup.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "script_time.h"
#include "title/title.h"
#include "title_fixture.h"

namespace {

using testsupport::At;

const char* const kLabels[3] = {"Easy", "Medium", "Hard"};

// The display pixels a label's letters cover, row by row.
struct Letters {
  std::map<int, std::vector<int>> rows;  // row -> inked columns, left to right
  int Top() const { return rows.begin()->first; }
  int Bottom() const { return rows.rbegin()->first; }
  // An inked pixel of the row (the middle one of its run of columns), or of
  // the nearest inked row below it.
  std::pair<int, int> On(int row) const {
    const auto it = rows.lower_bound(row);
    return {it->second[it->second.size() / 2], it->first};
  }
  // The leftmost and the rightmost inked pixel.
  std::pair<int, int> Leftmost() const {
    std::pair<int, int> best{1 << 30, 0};
    for (const auto& [y, xs] : rows)
      if (xs.front() < best.first) best = {xs.front(), y};
    return best;
  }
  std::pair<int, int> Rightmost() const {
    std::pair<int, int> best{-1, 0};
    for (const auto& [y, xs] : rows)
      if (xs.back() > best.first) best = {xs.back(), y};
    return best;
  }
};

class DifficultyClicks : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override {
    const auto [w, h] = GetParam();
    here_ = title_test::TitleAtSize(w, h, {{w, h, 32, 60}});
    ASSERT_EQ(MyScrw, w);
    ASSERT_EQ(MyScrh, h);
    Pointer(1, 1);
    SlideIn = 0;
    for (int k = 0; k < 34; ++k) TitlePass();
  }
  void TearDown() override { title_test::LeaveTitle(here_); }

  // Where the rested title screen drew each label's letters.
  static std::vector<Letters> DrawnLabels() {
    std::vector<DrawCall> calls;
    for (const std::string text : kLabels) {
      for (const DrawCall& c : headless::LastFrame())
        if (c.kind == DrawCall::Text && c.text == text) calls.push_back(c);
    }
    EXPECT_EQ(calls.size(), 3u);
    std::vector<Letters> out;
    for (const DrawCall& c : calls) {
      const size_t colon = c.font.rfind(':');
      std::string path = c.font.substr(0, colon);
      if (!path.empty() && path[0] != '/') path = CommonDir + "/" + path;
      const Font font = LoadImageFont(path, std::stoi(c.font.substr(colon + 1)));
      EXPECT_TRUE(font) << c.font;
      SetImageFont(font);
      SetClsColor(0, 0, 0);
      Cls();
      SetColor(255, 255, 255);
      SetAlpha(1);
      SetBlend(c.blend);
      SetRotation(c.rotation);
      SetScale(c.scaleX, c.scaleY);
      DrawText(c.text, c.x, c.y, c.anchor);
      const Pixmap picture = GrabPixmap(0, 0, MyScrw, MyScrh);
      Letters letters;
      for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x)
          if (picture->At(x, y)[0] | picture->At(x, y)[1] | picture->At(x, y)[2]) letters.rows[y].push_back(x);
      EXPECT_FALSE(letters.rows.empty()) << c.text;
      out.push_back(letters);
    }
    SetImageFont(nullptr);
    SetScale(1, 1);
    SetRotation(0);
    return out;
  }

  static void Pointer(int x, int y) {
    headless::Script(At(0) + " mouse " + std::to_string(x) + " " + std::to_string(y));
  }
  // A click at display pixel (x, y) with `before` chosen; answers the
  // difficulty chosen after it and the clicks' sounds.
  static std::pair<int, int> ClickAt(int x, int y, int before) {
    GameMode = before;
    Pointer(x, y);
    for (int k = 0; k < 3; ++k) TitlePass();  // taken in, sampled by the end of frame
    headless::RecordChannelCalls(true);
    headless::Script(At(0) + " click 1");
    for (int k = 0; k < 4; ++k) TitlePass();
    int sounds = 0;
    for (const ChannelCall& c : headless::ChannelCalls()) sounds += c.op == ChannelCall::Cue && c.sound == "098.wav";
    headless::RecordChannelCalls(false);
    return {GameMode, sounds};
  }

  std::string here_;
};

TEST_P(DifficultyClicks, TheTopMiddleBottomAndEndsOfEachLabelsLettersTakeIt) {
  const std::vector<Letters> labels = DrawnLabels();
  ASSERT_EQ(labels.size(), 3u);
  for (int item = 0; item < 3; ++item) {
    const Letters& l = labels[static_cast<size_t>(item)];
    const struct {
      const char* where;
      std::pair<int, int> at;
    } places[] = {{"top", l.On(l.Top())},
                  {"middle", l.On((l.Top() + l.Bottom()) / 2)},
                  {"bottom", l.On(l.Bottom())},
                  {"left end", l.Leftmost()},
                  {"right end", l.Rightmost()}};
    for (const auto& p : places) {
      const auto [x, y] = p.at;
      const int before = (item + 1) % 3;
      EXPECT_EQ(ClickAt(x, y, before), std::make_pair(item, 1))
          << kLabels[item] << ", " << p.where << " of its letters (" << l.Leftmost().first << ".."
          << l.Rightmost().first << " x " << l.Top() << ".." << l.Bottom() << "): window pixel " << x << "," << y;
    }
  }
}

// Between two labels' letters a click is taken by at most one of them, and
// going down the gap, never by the upper one once the lower took one.
TEST_P(DifficultyClicks, ThePointsBetweenTwoLabelsTakeAtMostOne) {
  const std::vector<Letters> labels = DrawnLabels();
  ASSERT_EQ(labels.size(), 3u);
  for (int upper = 0; upper < 2; ++upper) {
    const Letters& a = labels[static_cast<size_t>(upper)];
    const Letters& b = labels[static_cast<size_t>(upper + 1)];
    ASSERT_LT(a.Bottom(), b.Top()) << "the letters of " << kLabels[upper] << " and the next stand apart";
    const int x = a.On(a.Top()).first;
    bool lowerTook = false;
    for (int y = a.Bottom() + 1; y < b.Top(); ++y) {
      const int before = (upper + 2) % 3;  // neither of the two
      const auto [mode, sounds] = ClickAt(x, y, before);
      EXPECT_LE(sounds, 1) << "row " << y;
      EXPECT_TRUE(mode == before || mode == upper || mode == upper + 1) << "row " << y;
      if (mode == upper + 1) lowerTook = true;
      EXPECT_FALSE(lowerTook && mode == upper) << "row " << y << ": the upper label again below the lower";
    }
  }
}

// The default window and the large 4:3 display, and one display of each
// other virtual screen: a small 16:9 one, and a 16:10 one where "Hard"
// ends beyond the 200 pixels.
INSTANTIATE_TEST_SUITE_P(Sizes, DifficultyClicks,
                         ::testing::Values(std::make_pair(800, 600), std::make_pair(1280, 960),
                                           std::make_pair(576, 324), std::make_pair(840, 525),
                                           std::make_pair(1600, 900)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
