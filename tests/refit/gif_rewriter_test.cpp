/*
 * Runs the GIF rewriter on real files: scaling a GIF down, placing a finished version at a target,
 * and handing out scratch folders. The fixture first encodes a small three-frame source in a fresh
 * temporary folder, and the tests write beside it. Results are judged by decoding them again, by
 * comparing bytes, or by the kind of failure reported.
 */
#include "platform/refit/gif_rewriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gif/encoder.h"
#include "platform/picture/resample.h"
#include "tests/gif/gif_reader.h"

namespace quenlo::refit {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so two missing files would compare equal. Where two
// outputs are compared, the saves that made them are asserted first.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Rewriter : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rewriter-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer it is given, so pattern holds the real
        // folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Text-like stripes, a block that moves, and frames of different lengths.
        gif::EncoderOptions options;
        options.cacheDir = dir + "/cache";
        auto encoder = gif::makeEncoder(options);
        encoder->initialise(96, 64, "");
        for (int frame = 0; frame < 3; ++frame) {
            platform::PictureData p = platform::PictureData::allocate(96, 64);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 96; ++x) {
                    // The block is 20 pixels square and moves 20 to the right each frame: columns
                    // 10 to 29, then 30 to 49, then 50 to 69.
                    const bool block =
                        x >= 10 + frame * 20 && x < 30 + frame * 20 && y >= 20 && y < 40;
                    p.mutablePixels()[y * 96 + x] =
                        block ? 0xFFE01070U : ((x + y) % 3 == 0 ? 0xFF202020U : 0xFFF0F0F0U);
                }
            }
            encoder->addFrame(frame == 1 ? 100 : 50, p);
        }
        ASSERT_TRUE(encoder->saveToFile(source()).ok);
    }
    // GoogleTest also calls this after a fatal failure in SetUp, so a source that could not be
    // encoded leaves no folder behind.
    void TearDown() override { fs::remove_all(dir); }
    [[nodiscard]] std::string source() const { return dir + "/source.gif"; }

    std::string dir;
};

TEST_F(Rewriter, WritesEveryFrameSmallerAtItsTimeLikeAResampledViewerPicture) {
    auto rewriter = makeGifRewriter(dir + "/cache");
    const std::string half = dir + "/half.gif";
    ASSERT_TRUE(rewriter->rewrite(source(), 50, half, platform::Existing::Replace).ok);

    const gif::test::Decoded before = gif::test::decodeGif(source());
    const gif::test::Decoded after = gif::test::decodeGif(half);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.width, 48);
    EXPECT_EQ(after.height, 32);
    // Has to be fatal, since the loop below indexes both lists with the same i.
    ASSERT_EQ(after.frames.size(), before.frames.size());
    picture::Resampler reduce(96, 64, 48, 32);
    for (std::size_t i = 0; i < after.frames.size(); ++i) {
        EXPECT_EQ(after.frames[i].delayCs, before.frames[i].delayCs);
        // Wraps the decoded canvas as a picture with rows of 96 * 4 = 384 bytes. The pixels belong
        // to before, which outlives the loop.
        const platform::PictureData shown{96, 64, std::size_t{96} * 4,
                                          before.frames[i].canvas.data(), nullptr};
        const platform::PictureData want = reduce.reduce(shown);
        int off = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 48; ++x) {
                const std::uint32_t a = after.frames[i].canvas[y * 48 + x];
                const std::uint32_t b = want.row(y)[x];
                // Compares the three low bytes of each pixel and leaves out the top one. Each that
                // differs by more than 24 adds one to off.
                for (const int shift : {0, 8, 16}) {
                    off += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                    static_cast<int>((b >> shift) & 0xFF)) > 24;
                }
            }
        }
        // Integer division makes the limit 4608 / 100 = 46, so at most 45 of the 4608 channel
        // values in a frame may be off. Encoding to a GIF palette rules out an exact match.
        EXPECT_LT(off, 48 * 32 * 3 / 100) << "frame " << i;
    }
    // The same again gives the same bytes, so a size found by trial is the size written.
    const std::string again = dir + "/again.gif";
    ASSERT_TRUE(rewriter->rewrite(source(), 50, again, platform::Existing::Replace).ok);
    EXPECT_EQ(bytesOf(again), bytesOf(half));
}

// A version found by trial goes to the target byte for byte, and a target the save must keep
// stays as it was.
TEST_F(Rewriter, PlacesAWrittenVersionAsItIsKeepingWhatMustBeKept) {
    auto rewriter = makeGifRewriter(dir + "/cache");
    const std::string half = dir + "/half.gif";
    ASSERT_TRUE(rewriter->rewrite(source(), 50, half, platform::Existing::Replace).ok);
    const std::string target = dir + "/target.gif";
    ASSERT_TRUE(rewriter->place(half, target, platform::Existing::Replace).ok);
    EXPECT_EQ(bytesOf(target), bytesOf(half));

    const std::string mine = dir + "/mine.gif";
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // place() looks at it.
    std::ofstream(mine) << "mine";
    const platform::SaveResult kept = rewriter->place(half, mine, platform::Existing::Keep);
    EXPECT_FALSE(kept.ok);
    EXPECT_EQ(kept.failed, platform::SaveResult::Failed::AlreadyThere);
    EXPECT_EQ(bytesOf(mine), "mine");
    // Even with Replace, a source that is missing must not cost the target its content, which the
    // next line checks.
    EXPECT_EQ(rewriter->place(dir + "/missing.gif", target, platform::Existing::Replace).failed,
              platform::SaveResult::Failed::Recording);
    EXPECT_EQ(bytesOf(target), bytesOf(half));
}

// One source is missing, the other has a valid signature with no GIF data behind it, so checking
// the first bytes is not enough. Neither may leave an output file.
TEST_F(Rewriter, ASourceThatIsNoGifFailsAsTheRecording) {
    auto rewriter = makeGifRewriter(dir + "/cache");
    std::ofstream(dir + "/bad.gif") << "GIF89a and then nothing";
    for (const std::string& bad : {dir + "/missing.gif", dir + "/bad.gif"}) {
        const platform::SaveResult r =
            rewriter->rewrite(bad, 50, dir + "/out.gif", platform::Existing::Replace);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.failed, platform::SaveResult::Failed::Recording);
        EXPECT_FALSE(fs::exists(dir + "/out.gif"));
    }
}

TEST_F(Rewriter, AScratchFolderIsPrivateAndGoesWithItsHandle) {
    auto rewriter = makeGifRewriter(dir + "/cache");
    // Starts at a value other than 0, so the check below proves that makeScratch wrote it.
    int error = -1;
    std::string path;
    {
        const auto scratch = rewriter->makeScratch(error);
        ASSERT_TRUE(scratch);
        EXPECT_EQ(error, 0);
        path = scratch->path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700U);
        // Leaves a file inside, so that dropping the handle has to remove a folder that is not
        // empty.
        std::ofstream(path + "/full.gif") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quenlo::refit
