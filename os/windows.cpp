// The system side of folvex on Windows (MinGW-w64 or MSVC). Files are descriptors of the C
// runtime, opened in binary mode from UTF-16 names; the system's handle behind one serves for
// positioned reads, the file's identity and its mapping.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "os/files.hpp"
#include "os/mapping.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"

namespace folvex::os {
namespace {

// Converts in two calls, the first only to learn the length. The byte count is passed, so n counts
// no terminator; the wstring supplies its own. An empty name returns early because the system call
// takes a length of 0 for an error. Malformed UTF-8 does not fail, since no flag asks for that: it
// comes out as replacement characters.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  }
  return w;
}

// A length of -1 makes the system count the terminator too: "ab" gives n = 3, a buffer of 3, and 2
// characters after pop_back(). An n of 1 is an empty string and 0 a failed conversion, and both
// return an empty name.
std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) {
    return {};
  }
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the terminator
  return s;
}

// The handle still belongs to the descriptor: it must not be closed on its own, and is good only
// while fd is open. A negative fd is caught first, since the C runtime treats one as an invalid
// parameter.
HANDLE handleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isDirectory(int fd) {
  struct _stat64 st {};
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// One flag shared by neverLost() and the mappings here, so a reference from lost() outlives its
// FileMapping.
const std::atomic<bool> kNeverLost{false};

}  // namespace

std::optional<int> openInput(const std::string& name) {
  const int fd = _wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    return std::nullopt;
  }
  // A directory counts as a failed open, and the descriptor is closed here because the caller gets
  // nothing to close.
  if (isDirectory(fd)) {
    _close(fd);
    return std::nullopt;
  }
  return fd;
}

void closeFile(int fd) {
  _close(fd);
}

std::int64_t lengthNow(int fd) {
  LARGE_INTEGER size{};
  const HANDLE h = handleOf(fd);
  // A pipe or the console has no length to ask for and gives -1, which differs from the 0 of an
  // empty file.
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) {
    return std::max<std::int64_t>(0, size.QuadPart);
  }
  return -1;
}

bool isRegularFile(int fd) {
  return GetFileType(handleOf(fd)) == FILE_TYPE_DISK && !isDirectory(fd);
}

std::size_t readAt(int fd, std::uint8_t* into, std::size_t n, std::int64_t at) {
  const HANDLE h = handleOf(fd);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED where{};
    // The position is split into two 32-bit halves: 5 GiB, 0x140000000, becomes Offset 0x40000000
    // and OffsetHigh 1.
    const auto offset = static_cast<std::uint64_t>(at) + done;
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile counts in 32 bits, so a request of 4 GiB would be cut to 0 without this cap of 1
    // GiB a call.
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(n - done, std::size_t{1} << 30));
    // The end of the file and an error both stop the loop, and the caller can tell neither from
    // the other: it only sees a count below n.
    if (!ReadFile(h, into + done, ask, &got, &where) || got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

// Gathers up to three independent identities: volume and index, the long identifier, and the final
// path with its link count. A query that fails leaves its own part unset and the others are still
// tried; anything but a disk file returns with none.
FileId fileIdOf(int fd) {
  FileId id;
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    id.index = FileId::Index{info.dwVolumeSerialNumber,
                             (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }
  FILE_ID_INFO longId{};
  static_assert(sizeof longId.FileId.Identifier == sizeof(FileId::LongId::file));
  if (GetFileInformationByHandleEx(h, FileIdInfo, &longId, sizeof longId)) {
    FileId::LongId l{longId.VolumeSerialNumber, {}};
    std::memcpy(l.file.data(), longId.FileId.Identifier, l.file.size());
    // An identifier of nothing but zeros tells no file from another, so it is left unset.
    if (l.file != decltype(l.file){}) {
      id.longId = l;
    }
  }
  std::wstring path(MAX_PATH, L'\0');
  // The second try is for paths beyond MAX_PATH. With 300 characters the first call returns 301,
  // the buffer grows to that, and the second returns 300, now without the terminator and so below
  // the size. Should the path have grown again in between, it stays unset.
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = GetFinalPathNameByHandleW(
        h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      break;
    }
    if (n < path.size()) {
      path.resize(n);
      FILE_STANDARD_INFO standard{};
      const bool counted =
          GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
      id.path = FileId::Path{utf8(path.c_str()), counted ? standard.NumberOfLinks : 0};
      break;
    }
    path.assign(n, L'\0');  // n counts the terminator when the buffer was too small
  }
  return id;
}

bool mayBeDiskFile(int fd) {
  // Only what is surely no disk file may be written without a comparison: a pipe, the console.
  const DWORD type = GetFileType(handleOf(fd));
  // An unknown type, which a failed query gives as well, counts as a possible disk file.
  return type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR;
}

namespace {

// Joins the halves into the count of 100 ns units that FILE_BASIC_INFO holds too, so times from
// either branch of statusOf() are on one scale. The POSIX side counts nanoseconds instead.
std::int64_t ticks(FILETIME t) {
  return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

}  // namespace

std::optional<FileStatus> statusOf(int fd) {
  const HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  FileStatus status;
  status.id = fileIdOf(fd);
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  BY_HANDLE_FILE_INFORMATION info{};
  // Both calls must succeed, since the times come from one and the length from the other.
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    status.length = standard.EndOfFile.QuadPart;
    status.modified = basic.LastWriteTime.QuadPart;
    status.changed = basic.ChangeTime.QuadPart;
  } else if (GetFileInformationByHandle(h, &info)) {
    // The older call knows no change time, of the file's status.
    status.length =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    status.modified = ticks(info.ftLastWriteTime);
    // With the write time standing in, a change to the file's status alone goes unseen on this
    // branch.
    status.changed = status.modified;
  } else {
    return std::nullopt;
  }
  return status;
}

bool canWrite(const std::string& name) {
  const std::wstring w = wide(name);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
    // Opened for writing without emptying it, and closed again.
    const int fd = _wopen(w.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
      return false;
    }
    _close(fd);
    return true;
  }
  // _O_EXCL makes this succeed only if the call itself created the file, so a file that appeared
  // since the attributes were read is not taken for the probe's own and deleted.
  const int fd = _wopen(
      w.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return false;
  }
  // Closed before the delete, which Windows refuses while the C runtime has the file open.
  _close(fd);
  _wunlink(w.c_str());
  return true;
}

std::optional<OpenedOutput> openOutput(const std::string& name) {
  // Without _O_TRUNC the old contents stay, and their length goes back to the caller, who can
  // shorten the file with cutFile(). _S_IWRITE keeps a newly made file from being read-only.
  const int fd = _wopen(
      wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return std::nullopt;
  }
  if (isDirectory(fd)) {
    _close(fd);
    return std::nullopt;
  }
  const std::int64_t length = lengthNow(fd);
  return OpenedOutput{fd, isRegularFile(fd) ? std::max<std::int64_t>(0, length) : 0};
}

bool cutFile(int fd, std::int64_t length) {
  return _chsize_s(fd, length) == 0;
}

// Moves the descriptor's own position for a while, so no other thread may use fd meanwhile.
// Something that cannot seek, such as a pipe, fails before a byte is written.
bool writeAllAt(int fd, const std::uint8_t* bytes, std::size_t n, std::int64_t at) {
  // The C runtime has no positioned write: there and back.
  const __int64 was = _telli64(fd);
  if (was < 0 || _lseeki64(fd, at, SEEK_SET) < 0) {
    return false;
  }
  const bool written = writeAll(fd, bytes, n);
  // The seek stands left of the && so that the position is restored even when the write failed.
  return _lseeki64(fd, was, SEEK_SET) >= 0 && written;
}

std::FILE* streamOver(int fd) {
  return _fdopen(fd, "wb");
}

int binaryDescriptorOf(std::FILE* stream) {
  const int fd = stream == nullptr ? -1 : _fileno(stream);
  if (fd >= 0) {
    // A text stream would turn every 0x0A into 0x0D 0x0A.
    _setmode(fd, _O_BINARY);
  }
  return fd;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    // _write returns an int, so a call must ask for less than 2 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5.
    const auto ask = static_cast<unsigned>(std::min<std::size_t>(n - done, std::size_t{1} << 30));
    const int written = _write(fd, bytes + done, ask);
    if (written <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Writes the pieces one after another and leaves the span as it was, where the POSIX version
// advances it. After a failure the earlier pieces are already out. A bad address is not reported
// apart here.
Written writeAllGathered(int fd, std::span<Piece> pieces) {
  for (const Piece& p : pieces) {
    if (!writeAll(fd, p.bytes, p.length)) {
      return Written::kFailed;
    }
  }
  return Written::kAll;
}

std::uint8_t* hugePage(std::size_t) {
  // Large pages need a privilege that a user's process seldom holds: not worth asking.
  return nullptr;
}

void releaseHugePage(std::uint8_t*, std::size_t) {}

void reopenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (handleOf(fd) != INVALID_HANDLE_VALUE) {
      continue;
    }
    const int opened = _open("NUL", fd == 2 ? _O_WRONLY : _O_RDONLY);
    if (opened >= 0 && opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wideArgs == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  for (int k = 0; k < n; ++k) {
    args.push_back(utf8(wideArgs[k]));
  }
  // The array and its strings are one block, so this single call frees them all, and only after
  // the loop has copied them.
  LocalFree(wideArgs);
  return args;
}

void stopNow(const char* message, std::size_t length, int status) {
  _write(2, message, static_cast<unsigned>(length));
  _exit(status);
}

bool addressSpaceLeaves(std::uint64_t) {
  return true;  // a job object's limit is not looked at
}

unsigned usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // The mask has a bit for each processor allowed: 0b1011 gives 3. It is 0 for a process whose
  // threads span several processor groups, and then the machine's count is used.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// Held by pointer so that the address given to the new thread stays put. A null thread means that
// none was started or that it has been joined.
struct Thread::State {
  std::function<void()> work;
  HANDLE thread = nullptr;
};

namespace {

unsigned __stdcall runThread(void* state) {
  static_cast<Thread::State*>(state)->work();
  return 0;
}

}  // namespace

Thread::Thread(std::function<void()> work) : state_(std::make_unique<State>()) {
  state_->work = std::move(work);
  // The work is stored before this call, since the thread may run at once. Without the reservation
  // flag kStackSize would be the memory committed at the start, and the reservation would come
  // from the program's default. Unlike _beginthread, this leaves the handle for join() to close.
  const std::uintptr_t h = _beginthreadex(nullptr,
                                          static_cast<unsigned>(kStackSize),
                                          runThread,
                                          state_.get(),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION,
                                          nullptr);
  if (h == 0) {
    throw std::system_error(errno, std::generic_category(), "thread");
  }
  state_->thread = reinterpret_cast<HANDLE>(h);
}

Thread::~Thread() {
  join();
}

void Thread::join() {
  if (state_ && state_->thread != nullptr) {
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    // Cleared so that a second join(), or the destructor after an explicit one, does not wait on a
    // closed handle.
    state_->thread = nullptr;
  }
}

const std::atomic<bool>& neverLost() {
  return kNeverLost;
}

// Windows keeps a mapped file from being cut (SetEndOfFile fails while a view is open), so a
// mapping never loses pages here. Its page tables are filled in as the pages are read.
FileMapping::FileMapping(int fd, std::size_t length, std::size_t /*halvesFrom*/)
    : lost_(&kNeverLost), length_(length) {
  // A view length of 0 would mean the whole file to MapViewOfFile, not nothing.
  if (length == 0) {
    return;
  }
  HANDLE mapping = CreateFileMappingW(handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    return;
  }
  // The mapping object covers the file at its present size and the view its first length bytes. If
  // the file is now shorter than that, the view fails and data() stays null.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
  if (view == nullptr) {
    CloseHandle(mapping);
    return;
  }
  handle_ = mapping;
  data_ = static_cast<const std::uint8_t*>(view);
}

FileMapping::~FileMapping() {
  // handle_ is set only together with data_, so this one test covers both.
  if (data_ != nullptr && !leaveToExit_) {
    UnmapViewOfFile(data_);
    CloseHandle(handle_);
  }
}

}  // namespace folvex::os
