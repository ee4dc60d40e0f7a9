// The committed editor images: the generator reproduces them, their frame sizes fit the
// editor's placements, and their contents read as the controls need them to.
#include "tools/artwork/Artwork.h"
#include "plugin/editor/Layout.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// VELOMARK_SOURCE_DIR has to be a string literal supplied by the build, so the images are read
// from the source tree whatever the working directory is.
const fs::path kImageDir = fs::path(VELOMARK_SOURCE_DIR) / "resources" / "img";

// The editor's images and their frame counts, as the layout gives them.
const std::map<std::string, int> kLayoutFrames = [] {
  // Keyed by file name, so two layout entries with the same file collapse into one; the size test
  // compares the counts to catch that.
  std::map<std::string, int> frames;
  for (const layout::Image* image : layout::kImages)
    frames[image->file] = image->frames;
  return frames;
}();

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so callers that compare
  // contents must check for emptiness themselves.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the generator with the given arguments; returns its exit code.
int RunGenerator(const std::string& args) {
  // Only the program path is quoted here. The arguments reach the shell as they are, so callers
  // put their own quotes around paths.
  const std::string cmd =
      std::string("'") + VELOMARK_ARTWORK_GENERATOR + "' " + args + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  // -1 lies outside the exit code range 0 to 255, so a run that did not end normally matches no
  // expected code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns a path where nothing exists: leftovers are removed and no folder is created, so a caller
// can let the generator make it or put a plain file there. The process id keeps test programs
// running at the same time apart.
fs::path TempDir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("velomark_artwork_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// A loaded PNG strip.
struct Image {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{nullptr,
                                                                             cairo_surface_destroy};
  // One frame by default keeps FrameHeight from dividing by zero when the image did not load.
  int width = 0, height = 0, frames = 1;
  int FrameHeight() const { return height / frames; }
  unsigned Alpha(int x, int y) const { return Pixel(x, y) >> 24; }
  // The row counts through the whole strip, not within a frame: row y of zero-based frame f is f *
  // FrameHeight() + y. Nothing is range-checked, and the image must have loaded.
  std::uint32_t Pixel(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // The stride is in bytes and may exceed four times the width, so the row offset is added
    // before the cast to 32-bit pixels.
    return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
  }
  bool FramesEqual(int a, int b) const {
    for (int y = 0; y < FrameHeight(); ++y)
      for (int x = 0; x < width; ++x)
        if (Pixel(x, a * FrameHeight() + y) != Pixel(x, b * FrameHeight() + y))
          return false;
    return true;
  }
};

// On failure the result has zero width and height, and its surface carries cairo's error status. A
// file name that the layout does not list throws from at(), because the frame count comes from
// there and not from the PNG.
Image Load(const std::string& file) {
  Image image;
  image.surface.reset(cairo_image_surface_create_from_png((kImageDir / file).c_str()));
  if (cairo_surface_status(image.surface.get()) != CAIRO_STATUS_SUCCESS)
    return image;
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(image.surface.get());
  image.width = cairo_image_surface_get_width(image.surface.get());
  image.height = cairo_image_surface_get_height(image.surface.get());
  image.frames = kLayoutFrames.at(file);
  return image;
}

// ---- the generator --------------------------------------------------------------------------

TEST(ArtworkGenerator, ReproducesTheCommittedImagesByteForByte) {
  const fs::path out = TempDir("out");
  ASSERT_EQ(RunGenerator("'" + out.string() + "'"), 0);
  // Sets make the comparison independent of the order in which the directories are listed.
  std::set<std::string> written, committed;
  for (const auto& entry : fs::directory_iterator(out))
    written.insert(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(kImageDir))
    committed.insert(entry.path().filename().string());
  std::set<std::string> expected;
  for (const auto& [file, frames] : kLayoutFrames)
    expected.insert(file);
  // Comparing both folders with the layout's names reports a missing image as well as a stray one,
  // in the generator's output and among the committed files.
  EXPECT_EQ(written, expected);
  EXPECT_EQ(committed, expected);
  for (const std::string& file : expected) {
    const std::string fresh = ReadFile(out / file);
    // Without this check, a file unreadable on both sides would compare equal as two empty
    // strings.
    EXPECT_FALSE(fresh.empty()) << file;
    // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
    // message.
    EXPECT_TRUE(fresh == ReadFile(kImageDir / file)) << file << " differs from the committed one";
  }
  fs::remove_all(out);
}

TEST(ArtworkGenerator, ReportsFailureWhenItCannotWrite) {
  const fs::path blocker = TempDir("blocker");
  // The temporary stream closes at the end of this statement, so a plain file stands where the
  // generator would need a parent folder, and creating "img" below it has to fail.
  std::ofstream(blocker) << "not a folder";
  EXPECT_EQ(RunGenerator("'" + (blocker / "img").string() + "'"), 1);
  // Exit code 2 is expected for unusable command lines, here an empty one and --preview alone, as
  // distinct from 1 for output that cannot be written.
  EXPECT_EQ(RunGenerator(""), 2);
  EXPECT_EQ(RunGenerator("--preview"), 2);
  fs::remove(blocker);
}

// ---- sizes ------------------------------------------------------------------------------------

TEST(ArtworkSizes, EveryImageMatchesTheSizeTableAndStacksWholeFrames) {
  ASSERT_EQ(std::size(layout::kImages), kLayoutFrames.size()) << "file names repeat";
  for (const layout::Image* size : layout::kImages) {
    SCOPED_TRACE(size->file);
    const Image image = Load(size->file);
    ASSERT_TRUE(image.surface && cairo_surface_status(image.surface.get()) == CAIRO_STATUS_SUCCESS);
    // FrameHeight rounds down, so the height check below would miss leftover rows: 101 rows in 2
    // frames still give 50.
    EXPECT_EQ(image.height % image.frames, 0);
    EXPECT_EQ(image.width, size->frameWidth);
    EXPECT_EQ(image.FrameHeight(), size->frameHeight);
  }
  const Image background = Load(layout::kBackground.file);
  EXPECT_EQ(background.width, layout::kWidth);
  EXPECT_EQ(background.height, layout::kHeight);
}

// ---- layout ---------------------------------------------------------------------------------

struct Rect {
  // R and B are exclusive. Rectangles that only touch, such as 0 to 10 and 10 to 20, do not
  // overlap, and Contains accepts shared edges.
  int L, T, R, B;
  bool Overlaps(const Rect& o) const { return L < o.R && o.L < R && T < o.B && o.T < B; }
  bool Contains(const Rect& o) const { return L <= o.L && T <= o.T && o.R <= R && o.B <= B; }
  // The bounding box of both, which can include area that neither of them covers.
  Rect Union(const Rect& o) const {
    return {std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B)};
  }
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.L << "," << r.T << ")-(" << r.R << "," << r.B << ")";
}

// Controls that stack on purpose share a group: the parts of a meter lie under its glass, the
// preset bar's parts inside its control. Everything else sits side by side.
struct Placed {
  // The layout tests look controls up by these names and skip those containing "text", so renaming
  // an entry can change what is checked.
  std::string name;
  std::string group;
  Rect rect;
};

// A control's rectangle as the editor gives it: its image's frame as it is on disk.
Rect FrameAt(const layout::Placement& at) {
  // An image that fails to load gives an empty rectangle here, which the width check in the window
  // test reports.
  const Image image = Load(at.image->file);
  return {at.x, at.y, at.x + image.width, at.y + image.FrameHeight()};
}

Rect ToRect(const layout::Rect& r) {
  return {r.L, r.T, r.R, r.B};
}

std::vector<Placed> EditorControls() {
  using namespace layout;
  const Image fader = Load(kFader.file);
  auto faderAt = [&](const Placement& at) {
    // Rect is the struct above, which hides layout::Rect despite the using directive. The image
    // supplies only the width, since the fader moves along a track: at y 100 with a track length
    // of 200, the bottom is 311.
    return Rect{at.x, at.y, at.x + fader.width, at.y + at.trackLength + 11};
  };
  std::vector<Placed> c = {
      {"Out:Gain knob", "", FrameAt(kOutGainKnob)},
      {"help area", "", ToRect(kHelpArea)},
      {"preset bar", "presets", ToRect(kPresetBar)},
      {"presets button", "presets", FrameAt(kPresetsMenuButton)},
      {"preset name", "presets", ToRect(kPresetName)},
      {"previous preset", "presets", FrameAt(kPreviousPreset)},
      {"next preset", "presets", FrameAt(kNextPreset)},
      {"power", "", FrameAt(kPower)},
      {"automation", "", FrameAt(kGainAutomationMode)},
      {"side chain", "", FrameAt(kSideChainMode)},
      {"link A/R", "", FrameAt(kLinkAttackRelease)},
      {"attack", "", FrameAt(kAttack)},
      {"release", "", FrameAt(kRelease)},
      {"auto release", "", FrameAt(kAutoRelease)},
      {"target fader", "", faderAt(kTargetLevel)},
      {"output fader", "", faderAt(kOutputGain)},
      {"noise level", "", FrameAt(kNoiseLevel)},
      {"link min/max", "", FrameAt(kLinkMinMax)},
      {"min gain", "", FrameAt(kMinGain)},
      {"max gain", "", FrameAt(kMaxGain)},
      {"idle gain", "", FrameAt(kIdleGain)},
      {"pre-delay", "", FrameAt(kPreDelay)},
      {"filter mode", "", FrameAt(kPreFilterMode)},
      {"low cut", "", FrameAt(kLowCut)},
      {"high cut", "", FrameAt(kHighCut)},
      {"filter focus", "", FrameAt(kFilterFocus)},
      {"VU mode", "vu", FrameAt(kVuMode)},
      {"target text", "vu", ToRect(kTargetLevelText)},
      {"level needle", "vu", FrameAt(kVuLevelNeedle)},
      {"hold needle", "vu", FrameAt(kVuHoldNeedle)},
      {"VU needle", "vu", FrameAt(kVuNeedle)},
      {"left glass", "vu", FrameAt(kLeftGlass)},
      {"clip LED", "", FrameAt(kClipLed)},
      {"gain needle", "gain", FrameAt(kGainNeedle)},
      {"gain low text", "gain", ToRect(kGainScaleLowText)},
      {"gain high text", "gain", ToRect(kGainScaleHighText)},
      {"right glass", "gain", FrameAt(kRightGlass)},
      {"inactive glass", "gain", FrameAt(kRightGlassInactive)},
      {"idle LED", "", FrameAt(kIdleLed)},
      {"ride LED", "", FrameAt(kRideLed)},
  };
  return c;
}

TEST(ArtworkLayout, ControlsStayInsideTheWindowAndDoNotOverlap) {
  const std::vector<Placed> controls = EditorControls();
  const Rect window{0, 0, layout::kWidth, layout::kHeight};
  // Each group grows into the bounding box of its members and is then compared like a single
  // control. Overlap inside a group is therefore accepted, while an outside control reaching into
  // the box is reported.
  std::map<std::string, Rect> groups;
  std::vector<std::pair<std::string, Rect>> sideBySide;
  for (const Placed& c : controls) {
    EXPECT_TRUE(window.Contains(c.rect)) << c.name << " " << c.rect;
    EXPECT_GT(c.rect.R - c.rect.L, 0) << c.name;
    if (c.group.empty())
      sideBySide.push_back({c.name, c.rect});
    else if (auto it = groups.find(c.group); it != groups.end())
      it->second = it->second.Union(c.rect);
    else
      groups.emplace(c.group, c.rect);
  }
  // Groups join the list only after the loop above has merged all their members; added earlier,
  // their boxes would be too small.
  for (const auto& [group, rect] : groups)
    sideBySide.push_back({group, rect});
  for (size_t i = 0; i < sideBySide.size(); ++i)
    for (size_t j = i + 1; j < sideBySide.size(); ++j)
      EXPECT_FALSE(sideBySide[i].second.Overlaps(sideBySide[j].second))
          << sideBySide[i].first << " " << sideBySide[i].second << " overlaps "
          << sideBySide[j].first << " " << sideBySide[j].second;
}

TEST(ArtworkLayout, MeterPartsLieUnderTheirGlassAndPresetPartsSideBySide) {
  const std::vector<Placed> controls = EditorControls();
  // The name must be in the list, because the search result is dereferenced directly.
  auto find = [&](const std::string& name) {
    return std::find_if(controls.begin(), controls.end(),
                        [&](const Placed& c) { return c.name == name; })
        ->rect;
  };
  for (const Placed& c : controls) {
    // The meter texts are right-aligned in rectangles that reach a little past the face.
    if (c.name.find("text") != std::string::npos)
      continue;
    if (c.group == "vu") {
      EXPECT_TRUE(find("left glass").Contains(c.rect)) << c.name;
    }
    if (c.group == "gain") {
      EXPECT_TRUE(find("right glass").Contains(c.rect)) << c.name;
    }
    // The bar itself is left out because it contains the other parts and would overlap each of
    // them.
    if (c.group == "presets" && c.name != "preset bar") {
      EXPECT_TRUE(find("preset bar").Contains(c.rect)) << c.name;
      for (const Placed& o : controls)
        if (o.group == "presets" && o.name != "preset bar" && o.name != c.name) {
          EXPECT_FALSE(c.rect.Overlaps(o.rect)) << c.name << " overlaps " << o.name;
        }
    }
  }
}

// ---- contents -------------------------------------------------------------------------------

TEST(ArtworkContents, KnobValueStripsAreFreeOfTheKnobBody) {
  for (const char* file :
       {"knob_black_new.png", "knob_grey_new.png", "knob_red_new.png", "knob_white_new.png"}) {
    SCOPED_TRACE(file);
    const Image knob = Load(file);
    // The frame indices 49, 50 and 100 used below rely on this count.
    ASSERT_EQ(knob.frames, 101);
    const int fh = knob.FrameHeight();
    for (int f = 0; f < knob.frames; ++f) {
      bool bodyAbove = false;
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < knob.width; ++x) {
          const unsigned a = knob.Alpha(x, f * fh + y);
          // The lowest 15 rows of each frame must be fully transparent: with a frame height of 60,
          // rows 45 to 59. Above them at least one opaque pixel is required, so a blank frame
          // cannot pass.
          if (y >= fh - 15)
            ASSERT_EQ(a, 0u) << "frame " << f + 1 << " row " << y << " column " << x;
          else if (a == 255)
            bodyAbove = true;
        }
      EXPECT_TRUE(bodyAbove) << "frame " << f + 1;
    }
    EXPECT_FALSE(knob.FramesEqual(0, 100));
    // The end positions could differ even if single steps did not show, so two neighbouring frames
    // in the middle are compared as well.
    EXPECT_FALSE(knob.FramesEqual(49, 50));
  }
}

// Every state of a control looks different, except the selector's three "Unused" modes.
TEST(ArtworkContents, EachFrameShowsItsOwnState) {
  for (const auto& [file, frames] : kLayoutFrames) {
    if (frames < 2)
      continue;
    SCOPED_TRACE(file);
    const Image image = Load(file);
    for (int f = 0; f + 1 < frames; ++f) {
      // Zero-based frames from 7 on must be identical, so the pairs 7 with 8 and 8 with 9 are
      // expected to match, and every earlier pair to differ.
      const bool unusedPair = file == "filter_modes.png" && f >= 7;
      EXPECT_EQ(image.FramesEqual(f, f + 1), unusedPair) << "frames " << f + 1 << " and " << f + 2;
    }
  }
  // The loop above compares neighbours only. This one compares the first eight frames pairwise,
  // the seven used modes and one "Unused", to find repeats further apart.
  const Image modes = Load("filter_modes.png");
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b)
      EXPECT_FALSE(modes.FramesEqual(a, b)) << a + 1 << " and " << b + 1;
}

// Mean direction, seen from the pivot, of a needle frame's opaque pixels.
double NeedleDirection(const Image& needle, int frame) {
  double sum = 0, weight = 0;
  const int fh = needle.FrameHeight();
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < needle.width; ++x) {
      const unsigned a = needle.Alpha(x, frame * fh + y);
      // Faint pixels, such as softened edges, are left out so that they do not pull the mean
      // aside.
      if (a < 160)
        continue;
      // The angle is measured from straight up, positive to the right, and 0.5 moves to the
      // pixel's centre. A centre 10 right of and 10 above the pivot gives 45 degrees, in radians.
      // Stronger pixels weigh more.
      sum += a * std::atan2(x + 0.5 - artwork::meter::kPivotX, artwork::meter::kPivotY - y - 0.5);
      weight += a;
    }
  // A frame without enough opaque pixels returns a value far from any needle angle, so the
  // comparison fails instead of dividing by zero.
  return weight > 0 ? sum / weight : 1e9;
}

TEST(ArtworkContents, NeedlesSweepTheFaceFromPositionZeroToOne) {
  const double degree = std::numbers::pi / 180;
  for (const char* file : {"needle.png", "needle_hold.png", "needle_level.png"}) {
    SCOPED_TRACE(file);
    const Image needle = Load(file);
    // One frame turns the needle by 0.76 degrees; a frame out of step shows.
    for (int k = 1; k <= needle.frames; ++k) {
      // Frame 1 stands for position 0 and frame 101 for position 1.
      const double expected = artwork::meter::NeedleAngle((k - 1) / 100.0);
      // The tolerance is below half of the 0.76 degree step, so a needle drawn one frame off
      // cannot pass.
      EXPECT_NEAR(NeedleDirection(needle, k - 1), expected, 0.3 * degree) << "frame " << k;
    }
    // Nothing of a needle shows on the plate, where the meter's texts are.
    for (int f = 0; f < needle.frames; f += 10)
      for (int y = artwork::meter::kPlateTop; y < needle.FrameHeight(); ++y)
        for (int x = 0; x < needle.width; ++x)
          ASSERT_EQ(needle.Alpha(x, f * needle.FrameHeight() + y), 0u) << "frame " << f + 1;
  }
}

// The printed scale and the needles share pivot and sweep: the VU face's 0 mark lies where
// a needle at 0.8 points, the gain face's centre mark where one at 0.5 points.
TEST(ArtworkContents, PrintedMarksLieWhereTheNeedlesPoint) {
  const Image background = Load("background.png");
  // Turns a needle position into a background pixel, the reverse of NeedleDirection, and returns
  // the sum of its three colour channels, 0 to 765. The origin is the needle's placement, because
  // the pivot is relative to the needle image.
  auto brightness = [&](int originX, int originY, double position) {
    const double a = artwork::meter::NeedleAngle(position);
    const double r = artwork::meter::kScaleRadius + 4;
    const int x = originX + int(std::floor(artwork::meter::kPivotX + r * std::sin(a)));
    const int y = originY + int(std::floor(artwork::meter::kPivotY - r * std::cos(a)));
    const std::uint32_t p = background.Pixel(x, y);
    return ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
  };
  EXPECT_GT(brightness(layout::kVuNeedle.x, layout::kVuNeedle.y, 0.8), 3 * 128u);
  // Sampling just beside the mark must find a dark face, below 240 of 765. Otherwise a face that
  // is bright all over would satisfy the check for the mark.
  EXPECT_LT(brightness(layout::kVuNeedle.x, layout::kVuNeedle.y, 0.765), 3 * 80u);
  EXPECT_GT(brightness(layout::kGainNeedle.x, layout::kGainNeedle.y, 0.5), 3 * 128u);
  EXPECT_LT(brightness(layout::kGainNeedle.x, layout::kGainNeedle.y, 0.44), 3 * 80u);
}

} // namespace
