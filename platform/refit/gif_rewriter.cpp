/*
 * Shrinks a finished GIF by decoding it, scaling its frames and encoding them anew, and copies an
 * already written file to its final place. In a rewrite, a reader composes frame after frame on
 * one full-screen canvas, a resampler reduces that canvas, and the encoder takes the result with
 * the frame's delay. The canvas is reused, so a frame must be reduced before the next one is asked
 * for. Reading stops at the first error, and then nothing is saved to the target. Scratch folders
 * handed out by the rewriter belong to the caller and vanish with their object.
 */
#include "platform/refit/gif_rewriter.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files/frame_store.h"
#include "platform/files/save_file.h"
#include "platform/files/unique_fd.h"
#include "platform/gif/encoder.h"
#include "platform/picture/resample.h"

namespace quenlo::refit {

namespace {

// Owns a directory on disk: destroying the object removes it with all its contents. Copying is off
// because the first copy to go would delete the folder under the other.
class Folder final : public platform::ScratchFolder {
  public:
    explicit Folder(std::string path) : path_(std::move(path)) {}
    ~Folder() override {
        // The error_code overload is used so that a failed removal does not throw out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] const std::string& path() const override { return path_; }

  private:
    std::string path_;
};

// DGifCloseFile also closes the descriptor the GIF was opened on, so an opened reader needs no
// close of its own.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// The frames of a GIF one after another, each the whole screen as a viewer shows it then.
class FrameReader {
  public:
    explicit FrameReader(int fd) {
        int error = 0;
        gif_.reset(DGifOpenFileHandle(fd, &error));
        if (!gif_) {
            ::close(fd);
            error_ = GifErrorString(error);
            return;
        }
        width_ = gif_->SWidth;
        height_ = gif_->SHeight;
        if (width_ <= 0 || height_ <= 0) {
            error_ = "the GIF has no screen";
        }
    }

    [[nodiscard]] const char* error() const { return error_; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    // The next frame into the canvas; false at the end or on an error (then error() says).
    bool next(int& delayCs) {
        // Set afresh for each frame: one without a graphics control block gets delay 0 and no
        // transparency. The transparent index must be NO_TRANSPARENT_COLOR (-1), since the zero
        // from the braces would make palette entry 0 transparent.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        // Disposal of the frame before is put off until now, so that picture() shows that frame
        // whole between two calls.
        dispose();
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            // The test of error_ comes first because gif_ is null after a failed open.
            if (error_ != nullptr || DGifGetRecordType(gif_.get(), &type) != GIF_OK) {
                return fail();
            }
            // The regular end returns false without setting error_, which is how the caller tells
            // it from a failure.
            if (type == TERMINATE_RECORD_TYPE) {
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_.get(), &code, &block) != GIF_OK) {
                    return fail();
                }
                // block[0] is the length of the sub-block and its data starts at block + 1; a
                // graphics control block carries 4 bytes.
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                    DGifExtensionToGCB(block[0], block + 1, &gcb);
                }
                // The remaining sub-blocks have to be read up to the terminator, where block
                // becomes null, or the next record type would be read from the middle of the
                // extension.
                while (block != nullptr) {
                    if (DGifGetExtensionNext(gif_.get(), &block) != GIF_OK) {
                        return fail();
                    }
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) {
                continue;
            }
            if (DGifGetImageDesc(gif_.get()) != GIF_OK) {
                return fail();
            }
            if (canvas_.empty()) {
                // Made with the first frame, so a file cut short allocates nothing.
                canvas_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
                               0xFF000000U);
            }
            if (!paint(gcb)) {
                return false;
            }
            delayCs = gcb.DelayTime;
            return true;
        }
    }

    // Points into canvas_ without copying the pixels, so the next call of next() changes what the
    // picture shows.
    [[nodiscard]] platform::PictureData picture() const {
        return {width_, height_, static_cast<std::size_t>(width_) * 4U, canvas_.data(), nullptr};
    }

  private:
    // Keeps the first error: a message set earlier is not replaced by giflib's.
    bool fail() {
        if (error_ == nullptr) {
            error_ = GifErrorString(gif_->Error);
        }
        return false;
    }

    bool paint(const GraphicsControlBlock& gcb) {
        const GifImageDesc& d = gif_->Image;
        // A frame's own colour table goes before the one shared by the whole file.
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif_->SColorMap;
        // These bounds keep the writes through row() inside the canvas: on a screen 100 wide, a
        // frame at 60 with width 50 would reach 110 and is refused.
        if (map == nullptr || d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 ||
            d.Left + d.Width > width_ || d.Top + d.Height > height_) {
            error_ = "a frame without colours or outside the screen";
            return false;
        }
        last_ = {d.Left, d.Top, d.Width, d.Height};
        disposal_ = gcb.DisposalMode;
        // The rectangle is copied before any pixel is drawn, since dispose() has to bring back
        // what was there before this frame. Rows are packed at the frame's width, not the
        // canvas's.
        if (disposal_ == DISPOSE_PREVIOUS) {
            saved_.resize(static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height));
            for (int y = 0; y < d.Height; ++y) {
                std::copy_n(row(d.Top + y) + d.Left, d.Width,
                            saved_.begin() + static_cast<std::ptrdiff_t>(y) * d.Width);
            }
        }
        line_.resize(static_cast<std::size_t>(d.Width));
        // Interlaced rows come in four passes.
        static constexpr int START[] = {0, 4, 2, 1};
        static constexpr int STEP[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        // With 10 interlaced rows the passes fill 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9. The file holds the rows in this order, so each line read goes straight to its
        // place.
        for (int pass = 0; pass < passes; ++pass) {
            const int start = d.Interlace ? START[pass] : 0;
            const int step = d.Interlace ? STEP[pass] : 1;
            for (int y = start; y < d.Height; y += step) {
                if (DGifGetLine(gif_.get(), line_.data(), d.Width) != GIF_OK) {
                    return fail();
                }
                std::uint32_t* out = row(d.Top + y) + d.Left;
                for (int x = 0; x < d.Width; ++x) {
                    const int index = line_[static_cast<std::size_t>(x)];
                    // A transparent pixel, or an index beyond the colour table, leaves what
                    // earlier frames put on the canvas.
                    if (index == gcb.TransparentColor || index >= map->ColorCount) {
                        continue;
                    }
                    const GifColorType c = map->Colors[index];
                    // Packed as alpha, red, green, blue from the top byte: red 0x12, green 0x34,
                    // blue 0x56 gives 0xFF123456.
                    out[x] = 0xFF000000U | (std::uint32_t{c.Red} << 16) |
                             (std::uint32_t{c.Green} << 8) | c.Blue;
                }
            }
        }
        return true;
    }

    // What the frame before asked to be done with its rectangle once shown.
    void dispose() {
        // Background means opaque black here, the same value the canvas starts with; the file's
        // background colour is not consulted.
        if (disposal_ == DISPOSE_BACKGROUND) {
            for (int y = 0; y < last_.height; ++y) {
                std::fill_n(row(last_.y + y) + last_.x, last_.width, 0xFF000000U);
            }
        } else if (disposal_ == DISPOSE_PREVIOUS) {
            for (int y = 0; y < last_.height; ++y) {
                std::copy_n(saved_.begin() + static_cast<std::ptrdiff_t>(y) * last_.width,
                            last_.width, row(last_.y + y) + last_.x);
            }
        }
        // Cleared so that the rectangle is disposed of once; paint() sets the mode again for the
        // next frame.
        disposal_ = DISPOSAL_UNSPECIFIED;
    }

    std::uint32_t* row(int y) {
        return canvas_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

    std::unique_ptr<GifFileType, GifCloser> gif_;
    const char* error_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> canvas_;
    std::vector<GifPixelType> line_;
    // Rectangle and disposal mode of the frame painted last, kept for the dispose() at the start
    // of the next call.
    picture::Area last_;
    int disposal_ = DISPOSAL_UNSPECIFIED;
    std::vector<std::uint32_t> saved_;
};

class Rewriter final : public platform::GifRewriter {
  public:
    explicit Rewriter(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}

    // Tries the spool directories in order and takes the first where a folder can be made. When
    // all fail the result is null and error holds the errno of the last attempt.
    std::unique_ptr<platform::ScratchFolder> makeScratch(int& error) override {
        error = 0;
        for (const std::string& dir :
             files::spoolDirs(cacheDir_.empty() ? files::defaultSpoolDir() : cacheDir_)) {
            // A failure here needs no handling: mkdtemp then fails too, and its errno is reported.
            std::error_code ignored;
            std::filesystem::create_directories(dir, ignored);
            std::string pattern = dir + "/fit-XXXXXX";
            // mkdtemp replaces the X's in pattern itself, which afterwards is the new folder's
            // path.
            if (::mkdtemp(pattern.data()) != nullptr) {
                return std::make_unique<Folder>(pattern);
            }
            error = errno;
        }
        return nullptr;
    }

    platform::SaveResult rewrite(const std::string& source, int percent, const std::string& target,
                                 platform::Existing existing) override {
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return platform::SaveResult::failure(errno, "Cannot read the recording back",
                                                 platform::SaveResult::Failed::Recording);
        }
        FrameReader reader(fd);  // owns fd from here
        if (reader.error() != nullptr) {
            return platform::SaveResult::failure(0, reader.error(),
                                                 platform::SaveResult::Failed::Recording);
        }
        // Rounded down but never below 1: 333 at 50 percent gives 166, and 1 at 50 percent would
        // give 0 and becomes 1. GIF sides fit 16 bits, so the casts below lose nothing as long as
        // percent is at most 100.
        const int width = std::max(1, reader.width() * percent / 100);
        const int height = std::max(1, reader.height() * percent / 100);
        gif::EncoderOptions options;
        options.cacheDir = cacheDir_;
        const std::unique_ptr<gif::GifEncoder> encoder = gif::makeEncoder(options);
        encoder->initialise(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                            "");
        picture::Resampler resampler(reader.width(), reader.height(), width, height);
        int delayCs = 0;
        bool more = reader.next(delayCs);
        while (more) {
            platform::PictureData reduced = resampler.reduce(reader.picture());
            // One frame at a time: the encoder then always takes its care for an idle queue,
            // so a rewrite is reproducible, and memory holds one raw frame. The next frame is
            // decoded and reduced meanwhile, on this thread: two cores at work, the same bytes.
            while (encoder->framesInFlight() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Must come before next(), which overwrites delayCs with the following frame's delay.
            encoder->addFrame(static_cast<std::uint16_t>(delayCs), std::move(reduced));
            more = reader.next(delayCs);
        }
        // The loop ends alike on the end of the file and on an error. Checking here keeps a
        // recording that broke off halfway from being saved as if it were complete.
        if (reader.error() != nullptr) {
            return platform::SaveResult::failure(0, reader.error(),
                                                 platform::SaveResult::Failed::Recording);
        }
        return encoder->saveToFile(target, existing);
    }

    // Copies the bytes unchanged, without decoding them. The local `file` keeps the descriptor
    // open while saveAtomically() runs the lambda, which holds just the number.
    platform::SaveResult place(const std::string& written, const std::string& target,
                               platform::Existing existing) override {
        const files::UniqueFd file(::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!file.valid()) {
            return platform::SaveResult::failure(errno, "Cannot read the smaller version back",
                                                 platform::SaveResult::Failed::Recording);
        }
        return files::saveAtomically(
            target, existing, [fd = file.get()](files::FileSink& sink) -> platform::SaveResult {
                std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
                for (;;) {
                    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
                    // A signal can interrupt a read before any data came; the read is simply
                    // repeated.
                    if (got < 0 && errno == EINTR) {
                        continue;
                    }
                    if (got < 0) {
                        return platform::SaveResult::failure(
                            errno, "Cannot read the smaller version back",
                            platform::SaveResult::Failed::Recording);
                    }
                    // A read may return less than the 1 MiB chunk, so just `got` bytes are passed
                    // on. The end of the file and a refused write both leave here, and the sink's
                    // status tells which it was.
                    if (got == 0 || !sink.write(chunk.data(), static_cast<std::size_t>(got))) {
                        return sink.status();
                    }
                }
            });
    }

  private:
    // When empty, makeScratch() uses the default spool directory; the encoder is given the value
    // as it is.
    std::string cacheDir_;
};

}  // namespace

std::unique_ptr<platform::GifRewriter> makeGifRewriter(std::string cacheDir) {
    return std::make_unique<Rewriter>(std::move(cacheDir));
}

}  // namespace quenlo::refit
