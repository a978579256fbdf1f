// The spool of a frame's collected output: in memory, then in a temporary
// file, and never short when the file cannot be had, written or read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "spool.h"

namespace {

// Temporary files in memory that fail as told.
class Temps final : public pallix::TempFiles {
public:
    bool none = false;              // no temporary file can be made
    std::size_t room = SIZE_MAX;    // bytes a file takes before writes fail
    bool unreadable = false;        // reading back fails
    int made = 0;

    std::unique_ptr<pallix::TempFile> temp_file(std::string& error) override {
        if (none) {
            error = "No space left on device";
            return nullptr;
        }
        ++made;
        return std::make_unique<Temp>(*this);
    }

private:
    class Temp final : public pallix::TempFile {
    public:
        explicit Temp(const Temps& temps) : temps_(temps) {}
        bool write_at(std::int64_t offset, const char* data, std::size_t size,
                      std::string& error) override {
            data_.resize(static_cast<std::size_t>(offset));
            const std::size_t fits = temps_.room > data_.size() ? temps_.room - data_.size() : 0;
            data_.append(data, std::min(size, fits));
            if (fits >= size) return true;
            error = "No space left on device";
            return false;
        }
        long read_at(std::int64_t offset, char* data, std::size_t size,
                     std::string& error) override {
            if (temps_.unreadable) {
                error = "Input/output error";
                return -1;
            }
            const std::size_t at = static_cast<std::size_t>(offset);
            const std::size_t n = std::min(size, data_.size() - at);
            data_.copy(data, n, at);
            return static_cast<long>(n);
        }

    private:
        const Temps& temps_;
        std::string data_;
    };
};

std::string drained(pallix::Spool& spool, bool& whole, std::string& error) {
    std::string all;
    whole = spool.drain([&all](const std::string& d) { all += d; }, error);
    return all;
}

TEST(Spool, KeepsEverythingInOrderWhateverTheTemporaryFileDoes) {
    const std::string small(1000, 's');
    const std::string big(40000, 'b');
    const struct {
        const char* name;
        bool none;
        std::size_t room;
    } cases[] = {
        {"a file that takes it all", false, SIZE_MAX},
        {"no file to be had", true, SIZE_MAX},
        {"a file that fills at once", false, 0},
        {"a file that fills part way", false, 30000},
        // The failed write leaves a tail after what the spool holds.
        {"a file that fills part way after some writes", false, 45000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Temps temps;
        temps.none = c.none;
        temps.room = c.room;
        pallix::Spool spool(temps);
        std::string expected;
        for (int i = 0; i < 5; ++i) {
            const std::string piece = std::to_string(i) + (i % 2 == 0 ? big : small);
            spool.add(piece);
            expected += piece;
        }
        EXPECT_FALSE(spool.empty());
        bool whole = false;
        std::string error;
        EXPECT_EQ(drained(spool, whole, error), expected);
        EXPECT_TRUE(whole) << error;
        EXPECT_TRUE(spool.empty());
        EXPECT_LE(temps.made, 1);
    }
}

TEST(Spool, SmallOutputNeverTouchesAFile) {
    Temps temps;
    pallix::Spool spool(temps);
    spool.add(std::string(pallix::Spool::memory_limit, 'x'));
    EXPECT_EQ(temps.made, 0);
    spool.add("y");
    EXPECT_EQ(temps.made, 1);
}

TEST(Spool, OutputThatCannotBeReadBackIsReportedNotSilentlyDropped) {
    Temps temps;
    temps.unreadable = true;
    pallix::Spool spool(temps);
    spool.add(std::string(100000, 'x'));
    bool whole = true;
    std::string error;
    EXPECT_EQ(drained(spool, whole, error), "");
    EXPECT_FALSE(whole);
    EXPECT_EQ(error, "Input/output error");
}

}  // namespace
