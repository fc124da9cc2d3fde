/*
 * Runs saveToFit against a rewriter whose file sizes follow a known formula, so the best scale for
 * a limit can be worked out and compared. The full-size recording is written by a callback, the
 * rewriter makes scaled trials from it in a scratch folder, and the trial that fits is placed at
 * the target. The tests cover the search, a recording that already fits, one that never fits, and
 * the texts that report the result.
 */
#include "recording/fit_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recording/save_messages.h"

namespace quenlo::recording {
namespace {

namespace fs = std::filesystem;

void writeBytes(const std::string& path, std::uint64_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'g');
}

// Files whose size follows bytes(percent) = full * (percent / 100)^exponent, so a test knows
// the right answer; every write is counted.
class ModelRewriter : public platform::GifRewriter {
  public:
    ModelRewriter(std::uint64_t full, double exponent) : full_(full), exponent_(exponent) {}

    std::unique_ptr<platform::ScratchFolder> makeScratch(int& error) override {
        error = 0;
        // Owns its directory: made on construction and removed with all its contents on
        // destruction. Copying is barred because a second owner would delete the folder while the
        // first still used it. The process id in the name keeps tests running side by side apart.
        struct Folder final : platform::ScratchFolder {
            std::string where =
                fs::temp_directory_path() / ("fit-test-" + std::to_string(::getpid()));
            Folder() { fs::create_directories(where); }
            ~Folder() override { fs::remove_all(where); }
            Folder(const Folder&) = delete;
            Folder& operator=(const Folder&) = delete;
            [[nodiscard]] const std::string& path() const override { return where; }
        };
        auto folder = std::make_unique<Folder>();
        // Kept as a copy of the path, so a test can still look for the folder after the fit has
        // destroyed it.
        scratch = folder->path();
        return folder;
    }
    platform::SaveResult rewrite(const std::string& source, int percent, const std::string& target,
                                 platform::Existing /*existing*/) override {
        // Every trial must start from the full-size recording; scaling an already scaled file
        // would show here as a wrong source size.
        EXPECT_EQ(fs::file_size(source), full_);
        tried.push_back(percent);
        writeBytes(target, bytesAt(percent));
        return platform::SaveResult::success();
    }
    platform::SaveResult place(const std::string& written, const std::string& target,
                               platform::Existing /*existing*/) override {
        ++placed;
        fs::copy_file(written, target, fs::copy_options::overwrite_existing);
        return platform::SaveResult::success();
    }
    // The fraction is cut off. With full 10,000,000 and exponent 2, 31% gives 961,000 bytes and
    // 32% gives 1,024,000, so 31 is the answer for a limit of 1,000,000.
    [[nodiscard]] std::uint64_t bytesAt(int percent) const {
        return static_cast<std::uint64_t>(static_cast<double>(full_) *
                                          std::pow(percent / 100.0, exponent_));
    }

    std::string scratch;
    std::vector<int> tried;
    int placed = 0;

  private:
    std::uint64_t full_;
    double exponent_;
};

class FitSearch : public ::testing::Test {
  protected:
    // Tests run in processes side by side: each its own target.
    std::string target =
        fs::temp_directory_path() / ("fit-test-target-" + std::to_string(::getpid()) + ".gif");
    std::vector<std::string> written;  // where the full-size recording went
    // The returned writer refers to the fixture through this and notes each path before writing,
    // so written shows how often and where the full-size file was made.
    std::function<platform::SaveResult(const std::string&)> writeFull(std::uint64_t bytes) {
        return [this, bytes](const std::string& path) {
            written.push_back(path);
            writeBytes(path, bytes);
            return platform::SaveResult::success();
        };
    }
    void TearDown() override { fs::remove(target); }
};

TEST_F(FitSearch, FindsTheLargestScaleThatFitsWhateverTheContentsGrowth) {
    // Exponent 2 is growth with the area; the others grow more slowly and faster, so a search that
    // simply trusted the area would miss. At exponent 2 and limit 2,500,000 the size at 50% equals
    // the limit exactly and must be accepted.
    for (const double exponent : {2.0, 1.4, 2.6}) {
        for (const std::uint64_t limit : {2'500'000ULL, 1'000'000ULL, 500'000ULL}) {
            ModelRewriter rewriter(10'000'000, exponent);
            const FitOutcome out = saveToFit(writeFull(10'000'000), limit, target, rewriter);
            ASSERT_TRUE(out.result.ok) << out.result.reason;
            ASSERT_FALSE(out.tooBig);
            EXPECT_LE(out.bytes, limit);
            EXPECT_EQ(fs::file_size(target), out.bytes);
            // The largest: one more percent would not fit.
            EXPECT_GT(rewriter.bytesAt(out.percent + 1), limit)
                << "exponent " << exponent << " limit " << limit << " chose " << out.percent;
            // Halving the 99 whole percents below 100 takes at most seven trials, so the bound
            // leaves one to spare and still rules out stepping through the scales.
            EXPECT_LE(out.trials, 8);
            // The target gets the trial that fitted, not a version made once more.
            EXPECT_EQ(rewriter.tried.size(), static_cast<std::size_t>(out.trials));
            EXPECT_EQ(rewriter.placed, 1);
            // The full-size recording only ever went to the scratch folder.
            ASSERT_EQ(written.size(), 1U);
            EXPECT_EQ(fs::path(written[0]).parent_path(), rewriter.scratch);
            // The fixture lasts through all nine passes, so the list is emptied for the next pass
            // to count a single full-size write again.
            written.clear();
        }
    }
}

TEST_F(FitSearch, ARecordingThatFitsAtFullSizeIsSavedAsItIs) {
    ModelRewriter rewriter(400'000, 2.0);
    // Size and limit are equal, so this also pins the limit as inclusive.
    const FitOutcome out = saveToFit(writeFull(400'000), 400'000, target, rewriter);
    ASSERT_TRUE(out.result.ok);
    EXPECT_EQ(out.percent, 100);
    EXPECT_EQ(out.bytes, 400'000U);
    EXPECT_TRUE(rewriter.tried.empty());
    // The callback runs twice, the second time straight to the target, and no scaled trial is
    // made.
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[1], target);
}

TEST_F(FitSearch, AScaledFileStillTellsWhatTheRecordingLacks) {
    ModelRewriter rewriter(10'000'000, 2.0);
    const auto full = writeFull(10'000'000);
    const FitOutcome out = saveToFit(
        [&](const std::string& path) {
            // The model's rewrite and place return a plain success, so the 2 and the 3 expected
            // below can only have been carried over from this full-size write.
            platform::SaveResult r = full(path);
            r.loss.lost = 2;
            r.merged = 3;
            return r;
        },
        1'000'000, target, rewriter);
    ASSERT_TRUE(out.result.ok) << out.result.reason;
    ASSERT_LT(out.percent, 100);
    EXPECT_EQ(out.result.loss.lost, 2U);
    EXPECT_EQ(out.result.merged, 3U);
}

TEST_F(FitSearch, TooBigEvenAtTenPercentWritesNothing) {
    ModelRewriter rewriter(10'000'000, 2.0);  // 100 000 bytes at 10%
    // The limit lies just under the 100,000 bytes of the smallest scale. The outcome still reports
    // that scale and its size, which the message needs.
    const FitOutcome out = saveToFit(writeFull(10'000'000), 99'000, target, rewriter);
    EXPECT_TRUE(out.tooBig);
    EXPECT_FALSE(out.result.ok);
    EXPECT_EQ(out.percent, 10);
    EXPECT_EQ(out.bytes, 100'000U);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(rewriter.scratch));  // the scratch folder went with the fit
    // Sizes are shown in rounded units of 1024: 100,000 bytes are 97.7 and show as 98 KB, 99,000
    // are 96.7 and show as 97 KB.
    EXPECT_EQ(tooBigMessage(99'000, out.percent, out.bytes),
              "无法保存GIF动画：即使缩小到 10%，文件仍有 98 KB，超过了 97 "
              "KB。帧仍保留，可用“保存为GIF动画”另存到其他位置。");
}

TEST(SavedDetails, SayTheSizeAndTheScaleOfAFittedFile) {
    EXPECT_EQ(sizeText(812), "812 字节");
    EXPECT_EQ(sizeText(std::uint64_t{812} * 1024), "812 KB");
    // 2,516,582 / 1,048,576 is just under 2.4, and megabytes are shown with one decimal.
    EXPECT_EQ(sizeText(2'516'582), "2.4 MB");
    EXPECT_EQ(savedDetails(2'516'582, 100, std::nullopt), "文件大小：2.4 MB");
    // The text depends on the limit and the scale: with no limit only the size is told, with a
    // limit and 48% both are named, and with a limit at 100% the file is called original size. 10U
    // << 20 is 10 MB in bytes.
    EXPECT_EQ(savedDetails(2'516'582, 48, 10U << 20),
              "文件大小：2.4 MB（为不超过 10.0 MB，已缩小到 48%）");
    EXPECT_EQ(savedDetails(2'516'582, 100, 10U << 20),
              "文件大小：2.4 MB（原始大小，不超过 10.0 MB）");
}

}  // namespace
}  // namespace quenlo::recording
