#include "platform/gif/encoder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "platform/files/frame_store.h"
#include "platform/files/save_file.h"
#include "platform/gif/frame_coder.h"

namespace quenlo::gif {

using files::defaultSpoolDir;
using files::FileSink;
using files::FrameStore;
using files::saveAtomically;
using files::spoolDirs;
using files::StoreLimits;

namespace {

class Encoder final : public GifEncoder {
  public:
    explicit Encoder(EncoderOptions options) : options_(std::move(options)) {
        if (options_.cacheDir.empty()) {
            options_.cacheDir = defaultSpoolDir();
        }
        spoolDirs_ = spoolDirs(options_.cacheDir);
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
            startRecording(current_->store->width(), current_->store->height());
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
            makeRoom(delayCs);
            queue_.push_back({std::move(picture), delayCs, current_->store});
            ++current_->added;
        }
        wake_.notify_one();
    }

    platform::SaveResult saveToFile(const std::string& path, platform::Existing existing) override {
        return saveHeld(path, nullptr, existing);
    }

    [[nodiscard]] std::shared_ptr<const platform::HeldRecording> holdRecording() override {
        std::lock_guard lock(mutex_);
        return current_;
    }

    platform::SaveResult saveHeld(const std::string& path,
                                  const std::shared_ptr<const platform::HeldRecording>& held,
                                  platform::Existing existing) override {
        std::shared_ptr<FrameStore> store;
        std::size_t count = 0;
        std::size_t merged = 0;
        int width = 1;
        int height = 1;
        {
            std::lock_guard lock(mutex_);
            std::shared_ptr<const Take> take = std::dynamic_pointer_cast<const Take>(held);
            if (!take) {
                take = current_;
            }
            if (take) {
                store = take->store;
                count = take->added;
                merged = take->merged;
                take->saving = std::max(take->saving, count);
            }
        }
        platform::FrameLoss loss;
        std::vector<std::uint32_t> global;
        if (store) {
            width = store->width();
            height = store->height();
            platform::SaveResult waited = store->waitFor(count);
            if (!waited.ok) {
                return waited;
            }
            loss = waited.loss;
            // Read after the wait: it then has every colour the frames up to `count` use.
            global = store->globalColours();
        }
        platform::SaveResult result =
            saveAtomically(path, existing, [&](FileSink& sink) -> platform::SaveResult {
                std::vector<std::uint8_t> bytes;
                appendFileHeader(width, height, bytes, global);
                if (count == loss.lost) {
                    // Every decoder opens a file with at least one frame.
                    FrameCoder::appendBlankFrame(width, height, 50, bytes);
                }
                if (!sink.write(bytes.data(), bytes.size())) {
                    return sink.status();
                }
                if (store) {
                    platform::SaveResult read = store->read(count, sink);
                    if (!read.ok) {
                        return read;
                    }
                }
                const std::uint8_t trailer = kGifTrailer;
                sink.write(&trailer, 1);
                return sink.status();
            });
        result.loss = std::move(loss);  // also on failure: the message says what is kept
        result.merged = merged;
        return result;
    }

    [[nodiscard]] std::uint64_t bytesSoFar() const override {
        std::lock_guard lock(mutex_);
        return current_ ? current_->store->keptBytes() : 0;
    }

    void setLossHandler(const LossHandler& handler) override {
        std::lock_guard lock(handlerMutex_);
        lossHandler_ = handler;
    }

    [[nodiscard]] std::size_t framesInFlight() const override {
        std::lock_guard lock(mutex_);
        return queue_.size() + (busy_ ? 1 : 0);
    }

    [[nodiscard]] std::size_t framesMerged() const override {
        std::lock_guard lock(mutex_);
        return current_ ? current_->merged : 0;
    }

  private:
    struct Job {
        platform::PictureData picture;
        std::uint16_t delayCs = 0;
        std::shared_ptr<FrameStore> store;
    };

    // One recording: its frames, and how many were added. `added`, `saving` and `merged` are
    // guarded by mutex_; `added` stays as it was once the recording is replaced.
    struct Take final : platform::HeldRecording {
        std::shared_ptr<FrameStore> store;
        std::size_t added = 0;
        // The most frames a save has set out to write: those are never merged away.
        mutable std::size_t saving = 0;
        std::size_t merged = 0;  // frames merged into a neighbour's time
    };

    // Called with mutex_ held. A new store, not a truncated one: saves still reading the
    // old recording, or held to write it, keep it alive through their shared_ptr.
    void startRecording(int width, int height) {
        auto take = std::make_shared<Take>();
        take->store = std::make_shared<FrameStore>(
            width, height,
            StoreLimits{spoolDirs_, options_.memoryBudgetBytes, options_.memoryCapBytes});
        current_ = std::move(take);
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

    // Called with mutex_ held, before a frame of the current recording joins the queue. Past
    // the bound of waiting frames the newest one waiting gives up its picture and its time
    // goes to the frame before it, when that one waits too (so it is shown as long as the
    // screen kept it), else to the frame coming in (shown from the dropped one's tick).
    void makeRoom(std::uint16_t& delayCs) {
        const std::size_t frameBytes = static_cast<std::size_t>(current_->store->width()) *
                                       static_cast<std::size_t>(current_->store->height()) * 4U;
        const std::size_t bound = std::max<std::size_t>(1, options_.waitingBytes / frameBytes);
        if (queue_.size() < bound || queue_.back().store != current_->store ||
            current_->added <= current_->saving) {
            return;
        }
        const Job& newest = queue_.back();
        Job* before = queue_.size() >= 2 && queue_[queue_.size() - 2].store == newest.store
                          ? &queue_[queue_.size() - 2]
                          : nullptr;
        std::uint16_t& into = before != nullptr ? before->delayCs : delayCs;
        if (std::size_t{into} + newest.delayCs > 0xFFFFU) {
            return;  // a GIF delay holds 16 bits: the frame waits instead
        }
        into = static_cast<std::uint16_t>(into + newest.delayCs);
        queue_.pop_back();
        --current_->added;
        ++current_->merged;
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
                    // After a lost frame the store's frames already refer to its table.
                    coder->reset(job.store->globalColours());
                    coderStore = job.store;
                }
                std::vector<std::uint8_t> bytes;
                coder->encode(std::move(job.picture), job.delayCs,
                              effortFor(waiting, bound(*job.store)), bytes);
                tell(job.store->append(std::move(bytes), coder->globalColours()));
            } catch (const std::exception& e) {
                // Out of memory, say: this frame is lost, the next one is coded whole by a
                // fresh coder, and the caller and later recordings carry on.
                coder.reset();
                coderStore.reset();
                const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
                tell(job.store->lose(memory ? ENOMEM : 0,
                                     memory ? "Not enough memory to encode a frame" : e.what()));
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

    void tell(const std::optional<platform::FrameLoss>& loss) {
        std::lock_guard lock(handlerMutex_);
        if (loss && lossHandler_) {
            lossHandler_(*loss);
        }
    }

    EncoderOptions options_;
    std::vector<std::string> spoolDirs_;
    std::mutex handlerMutex_;  // held while the handler runs, so clearing it waits
    LossHandler lossHandler_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::shared_ptr<Take> current_;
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
