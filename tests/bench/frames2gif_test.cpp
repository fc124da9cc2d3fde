// frames2gif refuses what it cannot read faithfully: one clear error and a failing exit,
// before it allocates for the input; never a silent repeat or crop.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "frames2gif-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ppm(int w, int h) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
           std::string(static_cast<std::size_t>(w) * h * 3, '\x40');
}

void writePng(const std::string& path, int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    const std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3, 0x80);
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
}

struct Outcome {
    int status;
    std::string err;
};

// `limit`: a shell command run first, such as a memory limit.
Outcome frames2gif(const TempDir& dir, const std::vector<std::string>& frames,
                   const std::string& limit = {}) {
    std::string command = limit;
    command += FRAMES2GIF;
    command += ' ';
    command += dir.file("out.gif");
    for (const std::string& f : frames) {
        command += ' ';
        command += dir.file(f);
    }
    command += " 2>";  // not chained with +: GCC 12 -Wrestrict false alarm
    command += dir.file("err.txt");
    command += " >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(dir.file("err.txt"));
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw),
            {std::istreambuf_iterator<char>(in), {}}};
}

TEST(Frames2gif, RefusesEveryInputItCannotReadFaithfully) {
    TempDir dir;
    writeFile(dir.file("good.ppm"), ppm(8, 6));
    writeFile(dir.file("other-size.ppm"), ppm(9, 6));
    writeFile(dir.file("huge.ppm"), "P6\n65536 65536\n255\n");
    writeFile(dir.file("claims-more.ppm"), "P6\n40000 40000\n255\n");
    writeFile(dir.file("short.ppm"), ppm(8, 6).substr(0, 100));
    writeFile(dir.file("not-an-image.ppm"), "hello");
    writePng(dir.file("wide.png"), 70000, 1);
    // As large as a side may be, and as many bytes as it claims, as a sparse file.
    const std::string sparseHeader = "P6\n65535 65535\n255\n";
    writeFile(dir.file("sparse.ppm"), sparseHeader);
    std::filesystem::resize_file(dir.file("sparse.ppm"),
                                 sparseHeader.size() + 65535ULL * 65535 * 3);
    // Its pixels need 16 GB: a limit makes that fail here too, whatever memory the machine
    // has. A sanitizer reserves more address space than that limit lets it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string memoryLimit;
#else
    const std::string memoryLimit = "ulimit -v 4000000; ";
#endif
    struct Case {
        std::vector<std::string> frames;
        std::string says;
        std::string limit = {};
    };
    const std::vector<Case> cases = {
        {{"huge.ppm"}, "65536x65536 is outside 1..65535"},
        {{"claims-more.ppm"},
         "the header says 40000x40000 (4800000000 bytes) but the file holds 0"},
        {{"good.ppm", "short.ppm"}, "the header says 8x6 (144 bytes)"},
        {{"good.ppm", "missing.ppm"}, "cannot open"},
        {{"good.ppm", "not-an-image.ppm"}, "not a binary PPM"},
        {{"wide.png"}, "70000x1 is outside 1..65535"},
        {{"good.ppm", "other-size.ppm"}, "is 9x6, not 8x6 like the first frame"},
        {{"sparse.ppm"}, "not enough memory for 65535x65535", memoryLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames.back());
        if (c.frames.back() == "sparse.ppm" && c.limit.empty()) {
            continue;  // unbounded, it would take 16 GB
        }
        const Outcome r = frames2gif(dir, c.frames, c.limit);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one line
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.gif")));
    }
    const Outcome ok = frames2gif(dir, {"good.ppm", "good.ppm"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.gif")));
}

}  // namespace
