// Files pallix opens itself, on Windows.
#include <algorithm>
#include <utility>
#include <vector>

#include "files.h"
#include "io_win32.h"
#include "stop_win32.h"
#include "names.h"

// After windows.h: the system's source of random numbers (RtlGenRandom, in
// advapi32) and a file's owner.
#include <aclapi.h>
#include <ntsecapi.h>

namespace pallix {

namespace {

OVERLAPPED offset_of(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
}

// True when `h` is a file on a disk and not a directory (not a pipe, the
// console or a device such as NUL); otherwise false with `error` set, in
// the words pallix uses on POSIX.
bool is_regular(HANDLE h, std::string& error) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error = "Not a regular file";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(h, &about)) {
        error = system_message(GetLastError());
        return false;
    }
    if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "Is a directory";
        return false;
    }
    return true;
}

class WindowsTempFile final : public TempFile {
public:
    explicit WindowsTempFile(HANDLE h) : file_(h) {}

    bool write_at(std::int64_t offset, const char* data, std::size_t size,
                  std::string& error) override {
        while (size > 0) {
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            OVERLAPPED at = offset_of(offset);
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, chunk, &written, &at) || written == 0) {
                const DWORD why = GetLastError();
                error = written == 0 && why == 0 ? "nothing written" : system_message(why);
                return false;
            }
            offset += written;
            data += written;
            size -= written;
        }
        return true;
    }

    long read_at(std::int64_t offset, char* data, std::size_t size, std::string& error) override {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        OVERLAPPED at = offset_of(offset);
        DWORD read = 0;
        if (!ReadFile(file_.get(), data, chunk, &read, &at)) {
            const DWORD why = GetLastError();
            if (why == ERROR_HANDLE_EOF) return 0;
            error = system_message(why);
            return -1;
        }
        return static_cast<long>(read);
    }

private:
    Handle file_;
};

// The job log's lock: one byte locked with LockFileEx, far past anything a
// log holds, since Windows refuses others a read of the bytes a handle has
// locked and --report reads the log while a batch runs. It belongs to the
// log's own handle, which no command inherits, and ends with it or with
// pallix, however pallix ends.
//
// Windows cannot tell whether a byte is locked without trying to lock it:
// in_use takes the byte shared for a moment and lets it go. A batch that
// finds the byte taken tries a shared lock too: when that succeeds, nobody
// holds it exclusively, only someone is looking (or another batch trying
// as this one does), and the batch tries again.
constexpr DWORD lock_offset_high = 0x40000000;  // 2^62 bytes in
constexpr int lock_attempts = 200;

bool lock_byte(HANDLE h, DWORD flags) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_byte(HANDLE h) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    UnlockFileEx(h, 0, 1, 0, &at);
}

class WindowsReadableFile final : public ReadableFile {
public:
    explicit WindowsReadableFile(HANDLE h) : file_(h) {}

    long read(char* data, std::size_t size, std::string& error) override {
        DWORD n = 0;
        if (!ReadFile(file_.get(), data, static_cast<DWORD>(std::min(size, read_most)), &n,
                      nullptr)) {
            const DWORD why = GetLastError();
            if (why == ERROR_BROKEN_PIPE || why == ERROR_HANDLE_EOF) return 0;
            error = system_message(why);
            return -1;
        }
        return static_cast<long>(n);
    }

private:
    Handle file_;
};

class WindowsAppendFile final : public AppendFile {
public:
    explicit WindowsAppendFile(HANDLE h) : file_(h) {}

    LogLock lock(std::string& error) override {
        for (int attempt = 0; attempt < lock_attempts; ++attempt) {
            if (lock_byte(file_.get(), LOCKFILE_EXCLUSIVE_LOCK)) return LogLock::taken;
            DWORD why = GetLastError();
            if (why == ERROR_LOCK_VIOLATION) {
                if (lock_byte(file_.get(), 0)) {
                    unlock_byte(file_.get());  // only looked at: once more
                    Sleep(attempt == 0 ? 0 : 1);
                    continue;
                }
                why = GetLastError();
                if (why == ERROR_LOCK_VIOLATION) return LogLock::in_use;
            }
            error = system_message(why);
            return LogLock::failed;
        }
        return LogLock::in_use;  // looked at all along: as good as held
    }

    bool append(const std::string& data, std::string& error) override {
        if (win32_write_all(file_.get(), data.data(), data.size(), error) == Written::ok) {
            return true;
        }
        if (error.empty()) error = "cut short by a stop";
        return false;
    }

private:
    Handle file_;
};

// A log of --results: written at once whatever comes (a stop too), so
// that what a command wrote is all there.
class WindowsWrittenFile final : public WrittenFile {
public:
    explicit WindowsWrittenFile(HANDLE h) : file_(h) {}

    bool write(const std::string& data, std::string& error) override {
        const char* at = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(file_.get(), at, chunk, &written, nullptr) || written == 0) {
                const DWORD why = GetLastError();
                error = written == 0 && why == 0 ? "nothing written" : system_message(why);
                return false;
            }
            at += written;
            left -= written;
        }
        return true;
    }

private:
    Handle file_;
};

// Makes the directory `dir` and every missing parent, each component in
// turn from the top; a drive ("C:") or a share ("\\\\server\\share") at the
// start is not made. False with `part` the directory that could not be
// made and `why` the error.
bool make_all(const std::string& dir, std::string& part, DWORD& why) {
    const std::string path = dir + "\\";
    for (std::size_t at = path.find_first_of("/\\", 1); at != std::string::npos;
         at = path.find_first_of("/\\", at + 1)) {
        part = path.substr(0, at);
        if (part.back() == ':' || part.back() == '/' || part.back() == '\\') continue;
        std::wstring wide;
        if (!to_wide(part, wide)) {
            why = ERROR_INVALID_NAME;
            return false;
        }
        if (CreateDirectoryW(wide.c_str(), nullptr)) continue;
        why = GetLastError();
        if (why == ERROR_ALREADY_EXISTS) {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;
            }
        }
        if (why == ERROR_ACCESS_DENIED && at < 3) continue;  // the root of a share or drive
        return false;
    }
    return true;
}

// The modification time a temporary is made with: 2000-01-01T00:00:00Z,
// long before any command can have written it.
constexpr std::uint64_t untouched_time = 125911584000000000ULL;  // 100 ns since 1601

std::int64_t time_of(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
}

std::uint64_t number_of(const BY_HANDLE_FILE_INFORMATION& about) {
    return (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
}

// `name` opened to look at it, without following a link unless `follow`.
HANDLE open_to_look(const std::wstring& name, DWORD access, bool follow) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

bool random_bytes(unsigned char* data, std::size_t size, std::string& error) {
    if (RtlGenRandom(data, static_cast<ULONG>(size))) return true;
    error = system_message(GetLastError());
    return false;
}

// True when `sid` is the user pallix runs as, or the owner its new files
// are given (an administrator's may be the Administrators group).
bool is_own(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
    const Handle held(token);
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, which, nullptr, 0, &size);
        std::vector<unsigned char> about(size == 0 ? 1 : size);
        if (!GetTokenInformation(token, which, about.data(), size, &size)) return true;
        const PSID own = which == TokenUser
                             ? reinterpret_cast<TOKEN_USER*>(about.data())->User.Sid
                             : reinterpret_cast<TOKEN_OWNER*>(about.data())->Owner;
        if (EqualSid(sid, own)) return true;
    }
    return false;
}

// True unless the file of `h` is known to be another's: a file system
// without owners (FAT) has none to tell.
bool owned_by_user(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR about = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &about) != ERROR_SUCCESS) {
        return true;
    }
    const bool own = owner == nullptr || is_own(owner);
    LocalFree(about);
    return own;
}

// A claim (files.h): its file, open with no sharing of its deletion, so
// that nobody can remove it while pallix holds it, and removed by the
// system when its handle is closed, which is at the latest when pallix
// ends, however it ends.
class WindowsClaim final : public Claim {
public:
    explicit WindowsClaim(HANDLE h) : file_(h) {}

private:
    Handle file_;
};

class WindowsFiles final : public Files {
public:
    std::unique_ptr<TempFile> temp_file(std::string& error) override {
        std::vector<wchar_t> dir(MAX_PATH + 1);
        const DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0 || n >= dir.size()) {
            error = n == 0 ? system_message(GetLastError())
                           : std::string("the temporary directory's name is too long");
            return nullptr;
        }
        static LONG serial = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = std::wstring(dir.data(), n) + L"pallix-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(InterlockedIncrement(&serial)) + L".tmp";
            // Removed by the system when the last handle closes, which is at
            // the latest when pallix ends, however it ends.
            const HANDLE h = CreateFileW(
                name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (h != INVALID_HANDLE_VALUE) return std::make_unique<WindowsTempFile>(h);
            if (GetLastError() != ERROR_FILE_EXISTS) break;
        }
        error = system_message(GetLastError());
        return nullptr;
    }

    bool read_file(const std::string& path, std::string& text, bool& exists,
                   std::string& error) override {
        exists = false;
        std::wstring name;
        if (!to_wide(path, name)) {
            error = "the name is not valid text";
            return false;
        }
        // Backup semantics, so that a directory opens and is named as one.
        const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_NOT_FOUND) return true;
            error = system_message(why);
            return false;
        }
        exists = true;
        if (!is_regular(file.get(), error)) return false;
        text.clear();
        std::vector<char> chunk(65536);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
                const DWORD why = GetLastError();
                if (why == ERROR_BROKEN_PIPE) break;
                error = system_message(why);
                return false;
            }
            if (n == 0) break;
            text.append(chunk.data(), n);
        }
        return true;
    }

    bool open_read(const std::string& path, std::unique_ptr<ReadableFile>& file, FileId& id,
                   std::string& error) override {
        file.reset();
        id = FileId();
        std::wstring name;
        if (!to_wide(path, name)) {
            error = "the name is not valid text";
            return false;
        }
        // As in read_file: a directory opens, and is named as one.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_NOT_FOUND) return true;
            error = system_message(why);
            return false;
        }
        auto reader = std::make_unique<WindowsReadableFile>(h);
        if (!is_regular(h, error)) return false;
        BY_HANDLE_FILE_INFORMATION about{};
        if (!GetFileInformationByHandle(h, &about)) {
            error = system_message(GetLastError());
            return false;
        }
        id.known = true;
        id.volume = about.dwVolumeSerialNumber;
        id.file = static_cast<std::uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
        file = std::move(reader);
        return true;
    }

    std::unique_ptr<AppendFile> open_append(const std::string& path, bool& made,
                                            std::string& error) override {
        made = false;
        std::wstring name;
        if (!to_wide(path, name)) {
            error = "the name is not valid text";
            return nullptr;
        }
        // Append access for writing: every write goes to the end, whoever
        // else writes. Read access too, which LockFileEx asks for.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = system_message(GetLastError());
            return nullptr;
        }
        made = GetLastError() != ERROR_ALREADY_EXISTS;
        auto file = std::make_unique<WindowsAppendFile>(h);
        if (!is_regular(h, error)) return nullptr;
        return file;
    }

    bool in_use(const std::string& path) override {
        std::wstring name;
        if (!to_wide(path, name)) return false;
        const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
        if (lock_byte(file.get(), 0)) {
            unlock_byte(file.get());
            return false;
        }
        return GetLastError() == ERROR_LOCK_VIOLATION;
    }

    bool names_in(const std::string& directory, std::vector<std::string>& names,
                  std::string& error) override {
        std::wstring pattern;
        if (!to_wide(directory.empty() ? std::string(".") : directory, pattern)) {
            error = "the name is not valid text";
            return false;
        }
        pattern += L"\\*";
        WIN32_FIND_DATAW found{};
        const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) {
            error = system_message(GetLastError());
            return false;
        }
        names.clear();
        do {
            const std::string name = from_wide(found.cFileName, wcslen(found.cFileName));
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileW(h, &found));
        const DWORD why = GetLastError();
        FindClose(h);
        if (why != ERROR_NO_MORE_FILES) {
            error = system_message(why);
            return false;
        }
        return true;
    }

    bool make_parents(const std::string& name, std::string& error) override {
        const std::size_t end = name.find_last_of("/\\");
        if (end == std::string::npos || end == 0) return true;
        std::string part;
        DWORD why = 0;
        if (make_all(name.substr(0, end), part, why)) return true;
        error = "cannot make directory " + part + ": " +
                (why == ERROR_INVALID_NAME ? std::string("the name is not valid text")
                                           : system_message(why));
        return false;
    }

    bool own_control_file(const std::string& path, std::string& error) override {
        std::wstring wide;
        if (!to_wide(path, wide)) {
            error = "the name is not valid text";
            return false;
        }
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = system_message(GetLastError());
            return false;
        }
        const DWORD type = GetFileType(h);
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        if (type != FILE_TYPE_DISK || !ok ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            error = "not a regular file";
            return false;
        }
        return true;
    }

    bool make_directory(const std::string& path, std::string& error) override {
        std::string part;
        DWORD why = 0;
        if (make_all(path, part, why)) return true;
        error = why == ERROR_INVALID_NAME ? std::string("the name is not valid text")
                                          : system_message(why);
        return false;
    }

    std::unique_ptr<WrittenFile> make_new(const std::string& path, std::string& error,
                                          bool& for_now) override {
        for_now = false;
        std::wstring name;
        if (!to_wide(path, name)) {
            error = "the name is not valid text";
            return nullptr;
        }
        // What has the name is removed (a link itself, never what it
        // names); then CREATE_NEW makes only a name that nothing has.
        if (!DeleteFileW(name.c_str())) {
            const DWORD why = GetLastError();
            if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) {
                error = system_message(why);
                return nullptr;
            }
        }
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD why = GetLastError();
            error = system_message(why);
            for_now = why == ERROR_TOO_MANY_OPEN_FILES || why == ERROR_NO_SYSTEM_RESOURCES;
            return nullptr;
        }
        return std::make_unique<WindowsWrittenFile>(h);
    }

    OutputState output_state(const std::string& name) override {
        OutputState state;
        std::wstring path;
        if (!to_wide(name, path)) return state;
        // Opened, so that a link is followed to what it names.
        const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return state;
        BY_HANDLE_FILE_INFORMATION about{};
        if (!GetFileInformationByHandle(file.get(), &about)) return state;
        if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return state;
        state.regular = true;
        state.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
        // FILETIME counts 100 ns from 1601.
        const std::int64_t ticks =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(about.ftLastWriteTime.dwHighDateTime)
                                       << 32) |
                                      about.ftLastWriteTime.dwLowDateTime);
        constexpr std::int64_t from_1601 = 116444736000000000;
        state.modified = (ticks - from_1601) * 100;
        return state;
    }

    bool exists(const std::string& name) override {
        std::wstring path;
        return to_wide(name, path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    bool remove(const std::string& name, std::string& error) override {
        std::wstring path;
        if (!to_wide(name, path)) {
            error = "the name is not valid text";
            return false;
        }
        if (DeleteFileW(path.c_str())) return true;
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return true;
        error = system_message(why);
        return false;
    }

    bool rename(const std::string& from, const std::string& to, std::string& error) override {
        std::wstring wide_from;
        std::wstring wide_to;
        if (!to_wide(from, wide_from) || !to_wide(to, wide_to)) {
            error = "the name is not valid text";
            return false;
        }
        if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        error = system_message(GetLastError());
        return false;
    }

    bool random(unsigned char* data, std::size_t size, std::string& error) override {
        return random_bytes(data, size, error);
    }

    Made make_temporary(const std::string& name, MadeFile& made, std::string& error) override {
        std::wstring path;
        if (!to_wide(name, path)) {
            error = "the name is not valid text";
            return Made::failed;
        }
        // CREATE_NEW: never over anything, a link neither. Not hidden, so
        // that the command's own open of it (CREATE_ALWAYS) is not refused.
        const Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD why = GetLastError();
            error = system_message(why);
            if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return Made::exists;
            const std::string directory = directory_of(name, path_separators());
            const NameRoom room = name_room(directory, name.substr(directory.size()));
            const bool over = room.limit >= 0 && room.length > room.limit;
            if (why == ERROR_FILENAME_EXCED_RANGE || over) return Made::too_long;
            return Made::failed;
        }
        FILETIME untouched;
        untouched.dwLowDateTime = static_cast<DWORD>(untouched_time & 0xFFFFFFFFU);
        untouched.dwHighDateTime = static_cast<DWORD>(untouched_time >> 32);
        SetFileTime(file.get(), nullptr, nullptr, &untouched);
        BY_HANDLE_FILE_INFORMATION about{};
        if (!GetFileInformationByHandle(file.get(), &about)) {
            error = system_message(GetLastError());
            DeleteFileW(path.c_str());
            return Made::failed;
        }
        made.volume = about.dwVolumeSerialNumber;
        made.number = number_of(about);
        made.modified = time_of(about.ftLastWriteTime);
        return Made::made;
    }

    Found look_at(const std::string& name, const MadeFile& made, std::string& error) override {
        std::wstring path;
        if (!to_wide(name, path)) {
            error = "the name is not valid text";
            return Found::unknown;
        }
        const Handle file(open_to_look(path, FILE_READ_ATTRIBUTES | READ_CONTROL, false));
        if (!file) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return Found::none;
            error = system_message(why);
            return Found::unknown;
        }
        BY_HANDLE_FILE_INFORMATION about{};
        if (!GetFileInformationByHandle(file.get(), &about)) {
            error = system_message(GetLastError());
            return Found::unknown;
        }
        if ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Found::link;
        if (GetFileType(file.get()) != FILE_TYPE_DISK ||
            (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Found::not_regular;
        }
        if (!owned_by_user(file.get())) return Found::other_owner;
        if (about.dwVolumeSerialNumber == made.volume && number_of(about) == made.number &&
            about.nFileSizeHigh == 0 && about.nFileSizeLow == 0 &&
            time_of(about.ftLastWriteTime) == made.modified) {
            return Found::untouched;
        }
        return Found::written;
    }

    std::unique_ptr<Claim> claim(const std::string& name, std::string& error) override {
        std::wstring path;
        if (!to_wide(name, path)) {
            error = "the name is not valid text";
            return nullptr;
        }
        const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                                     nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = system_message(GetLastError());
            return nullptr;
        }
        return std::make_unique<WindowsClaim>(h);
    }

    Claimed claimed(const std::string& name) override {
        std::wstring path;
        if (!to_wide(name, path)) return Claimed::unknown;
        // Only the holder's handle refuses to share a deletion.
        const Handle file(CreateFileW(path.c_str(), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) return Claimed::free;
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return Claimed::free;
        return why == ERROR_SHARING_VIOLATION ? Claimed::held : Claimed::unknown;
    }

    bool remove_claim(const std::string& name) override {
        std::wstring path;
        if (!to_wide(name, path)) return false;
        if (DeleteFileW(path.c_str())) return true;
        const DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
    }

    NameRoom name_room(const std::string& directory, const std::string& name) override {
        NameRoom room;
        room.unit = "characters";
        std::wstring wide;
        room.length = to_wide(name, wide) ? static_cast<long>(wide.size())
                                          : static_cast<long>(name.size());
        // Asked of the directory itself, which must be there: asked of its
        // volume's root, Wine reads the device and complains on stderr.
        std::wstring where;
        if (!to_wide(directory.empty() ? std::string(".") : directory, where)) return room;
        const Handle there(open_to_look(where, FILE_READ_ATTRIBUTES, true));
        DWORD longest = 0;
        if (there && GetVolumeInformationByHandleW(there.get(), nullptr, 0, nullptr, &longest,
                                                   nullptr, nullptr, 0) &&
            longest > 0) {
            room.limit = static_cast<long>(longest);
        }
        return room;
    }

    bool write_whole(const std::string& path, const std::string& data,
                     std::string& error) override {
        std::wstring name;
        if (!to_wide(path, name)) {
            error = "the name is not valid text";
            return false;
        }
        // Never over a device (NUL, CON) or a directory, nor into what a
        // link names: the page is renamed over whatever has its name.
        {
            const Handle there(open_to_look(name, FILE_READ_ATTRIBUTES, true));
            BY_HANDLE_FILE_INFORMATION about{};
            if (there && (GetFileType(there.get()) != FILE_TYPE_DISK ||
                          !GetFileInformationByHandle(there.get(), &about))) {
                error = "Not a regular file";
                return false;
            }
            if (there && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                error = "Is a directory";
                return false;
            }
        }
        std::wstring temporary;
        Handle file;
        for (int attempt = 0; !file && attempt < 8; ++attempt) {
            unsigned char bytes[batch_mark_size + file_mark_size];
            if (!random_bytes(bytes, sizeof bytes, error)) return false;
            const std::string temp_name =
                temporary_name(path, path_separators(), temporary_lead(),
                               mark_text(bytes, batch_mark_size),
                               mark_text(bytes + batch_mark_size, file_mark_size));
            if (!to_wide(temp_name, temporary)) {
                error = "the name is not valid text";
                return false;
            }
            file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!file) {
            error = system_message(GetLastError());
            return false;
        }
        const bool written =
            win32_write_all(file.get(), data.data(), data.size(), error) == Written::ok;
        file.reset();
        if (written && MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return true;
        }
        if (written) error = system_message(GetLastError());
        if (error.empty()) error = "cut short by a stop";
        DeleteFileW(temporary.c_str());
        return false;
    }

    bool same_file(const std::string& a, const std::string& b) override {
        std::wstring first;
        std::wstring second;
        if (!to_wide(a, first) || !to_wide(b, second)) return false;
        const Handle one(open_to_look(first, FILE_READ_ATTRIBUTES, true));
        const Handle other(open_to_look(second, FILE_READ_ATTRIBUTES, true));
        BY_HANDLE_FILE_INFORMATION x{};
        BY_HANDLE_FILE_INFORMATION y{};
        return one && other && GetFileInformationByHandle(one.get(), &x) &&
               GetFileInformationByHandle(other.get(), &y) &&
               x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && number_of(x) == number_of(y);
    }
};

}  // namespace

std::unique_ptr<Files> make_files() { return std::make_unique<WindowsFiles>(); }

const char* path_separators() { return "\\/:"; }

const char* temporary_lead() { return ""; }

}  // namespace pallix
