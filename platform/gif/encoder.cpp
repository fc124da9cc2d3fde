#include "platform/gif/encoder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/gif/frame_coder.h"
#include "platform/gif/frame_store.h"
#include "platform/gif/save_file.h"

namespace quenlo::gif {
namespace {

class Encoder final : public GifEncoder {
  public:
    explicit Encoder(EncoderOptions options) : options_(std::move(options)) {
        if (options_.cacheDir.empty()) {
            options_.cacheDir = defaultSpoolDir();
        }
        worker_ = std::thread([this] { run(); });
    }

    ~Encoder() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    bool initialise(std::uint16_t width, std::uint16_t height, std::string_view) override {
        if (width == 0 || height == 0) {
            return false;
        }
        std::lock_guard lock(mutex_);
        startRecording(width, height);
        return true;
    }

    void clearFrames() override {
        std::lock_guard lock(mutex_);
        if (current_) {
            startRecording(current_->width(), current_->height());
        }
    }

    void addFrame(std::uint16_t delayCs, platform::PictureData picture) override {
        {
            std::lock_guard lock(mutex_);
            if (!current_) {
                // No initialise(): take the screen from the first picture.
                startRecording(picture.empty() ? 1 : picture.width(),
                               picture.empty() ? 1 : picture.height());
            }
            queue_.push_back({std::move(picture), delayCs, current_});
            ++added_;
        }
        wake_.notify_one();
    }

    platform::SaveResult saveToFile(const std::string& path) override {
        std::shared_ptr<FrameStore> store;
        std::size_t count = 0;
        int width = 1;
        int height = 1;
        {
            std::lock_guard lock(mutex_);
            store = current_;
            count = added_;
        }
        if (store) {
            width = store->width();
            height = store->height();
            int error = 0;
            std::string reason;
            if (!store->waitFor(count, error, reason)) {
                return {false, error, reason};
            }
        }
        return saveAtomically(path, [&](FileSink& sink) -> platform::SaveResult {
            std::vector<std::uint8_t> bytes;
            appendFileHeader(width, height, bytes);
            if (count == 0) {
                // Every decoder opens a file with at least one frame.
                FrameCoder::appendBlankFrame(width, height, 50, bytes);
            }
            if (!sink.write(bytes.data(), bytes.size())) {
                return {false, 0, {}};
            }
            if (store) {
                int error = 0;
                std::string reason;
                const bool read = store->read(
                    count, [&](const std::uint8_t* p, std::size_t n) { return sink.write(p, n); },
                    error, reason);
                if (!read) {
                    return {false, error, reason};
                }
            }
            const std::uint8_t trailer = kGifTrailer;
            return {sink.write(&trailer, 1), 0, {}};
        });
    }

    [[nodiscard]] std::size_t framesInFlight() const override {
        std::lock_guard lock(mutex_);
        return queue_.size() + (busy_ ? 1 : 0);
    }

  private:
    struct Job {
        platform::PictureData picture;
        std::uint16_t delayCs = 0;
        std::shared_ptr<FrameStore> store;
    };

    // Called with mutex_ held. A new store, not a truncated one: saves still reading the
    // old recording keep it alive through their shared_ptr.
    void startRecording(int width, int height) {
        current_ = std::make_shared<FrameStore>(
            width, height,
            StoreLimits{options_.cacheDir, options_.memoryBudgetBytes, options_.memoryCapBytes});
        added_ = 0;
    }

    // The queue depth at which the coder catches up, for frames of this store's size.
    [[nodiscard]] std::size_t bound(const FrameStore& store) const {
        if (options_.queueBound == 0) {
            return 0;
        }
        const std::size_t frameBytes =
            static_cast<std::size_t>(store.width()) * static_cast<std::size_t>(store.height()) * 4U;
        return std::max<std::size_t>(
            1, std::min(options_.queueBytes / frameBytes, options_.queueBound));
    }

    void run() {
        std::unique_ptr<FrameCoder> coder;
        std::shared_ptr<FrameStore> coderStore;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                break;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            const std::size_t waiting = queue_.size();
            busy_ = true;
            lock.unlock();

            try {
                if (job.store != coderStore) {
                    if (!coder || coderStore->width() != job.store->width() ||
                        coderStore->height() != job.store->height()) {
                        coder.reset();
                        coder =
                            std::make_unique<FrameCoder>(job.store->width(), job.store->height());
                    }
                    coder->reset();
                    coderStore = job.store;
                }
                std::vector<std::uint8_t> bytes;
                coder->encode(std::move(job.picture), job.delayCs,
                              effortFor(waiting, bound(*job.store)), bytes);
                job.store->append(std::move(bytes));
            } catch (const std::bad_alloc&) {
                // A screen too large for this machine: this recording cannot be saved, but
                // the caller and later recordings carry on.
                coder.reset();
                coderStore.reset();
                job.store->fail(ENOMEM, "Not enough memory to encode the recording");
            }
            job.picture = {};
            job.store.reset();

            lock.lock();
            busy_ = false;
        }
        // Closing: frames not encoded yet are dropped; saves waiting for them are told.
        for (Job& job : queue_) {
            job.store->abort("The encoder was closed before the frames were encoded");
        }
        queue_.clear();
    }

    EncoderOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::shared_ptr<FrameStore> current_;
    std::size_t added_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;  // last: starts after everything above exists
};

}  // namespace

std::unique_ptr<platform::EncoderService> makeEncoder() { return makeEncoder(EncoderOptions{}); }

std::unique_ptr<GifEncoder> makeEncoder(const EncoderOptions& options) {
    return std::make_unique<Encoder>(options);
}

}  // namespace quenlo::gif
