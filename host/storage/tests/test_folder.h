#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);
// Names in a folder, sorted; empty when the folder does not exist.
std::vector<std::string> list_folder(const std::filesystem::path& path);
// Permission bits of a file or folder.
unsigned mode_of(const std::filesystem::path& path);

// Sets the immutable attribute on a file or folder (refused even to root: no entry can be
// added, removed or renamed); cleared again on destruction.
class ImmutableFlag {
 public:
  // Nothing (and `why` set) when the file system or the privileges do not allow it.
  static std::optional<ImmutableFlag> set(const std::filesystem::path& path, std::string& why);
  ImmutableFlag(ImmutableFlag&& other) noexcept;
  ImmutableFlag& operator=(ImmutableFlag&& other) noexcept;
  ~ImmutableFlag();

 private:
  explicit ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) {}
  void release() noexcept;
  std::filesystem::path path_;
};

// A folder in which no entry can be created, removed or renamed, for root too: the
// immutable attribute as root, permission bits 0500 otherwise. Undone on destruction.
class LockedFolder {
 public:
  static std::optional<LockedFolder> lock(const std::filesystem::path& path, std::string& why);
  LockedFolder(LockedFolder&& other) noexcept = default;
  LockedFolder& operator=(LockedFolder&&) noexcept = default;
  ~LockedFolder();

 private:
  LockedFolder() = default;
  std::optional<ImmutableFlag> immutable_;
  std::filesystem::path chmodded_;
};

// A small tmpfs mounted on a folder; unmounted on destruction.
class TmpfsMount {
 public:
  static std::optional<TmpfsMount> mount(const std::filesystem::path& at, std::string_view size,
                                         std::string& why);
  TmpfsMount(TmpfsMount&& other) noexcept;
  TmpfsMount& operator=(TmpfsMount&& other) noexcept;
  ~TmpfsMount();

  bool remount_read_only(std::string& why);

 private:
  explicit TmpfsMount(std::filesystem::path at) : at_(std::move(at)) {}
  void release() noexcept;
  std::filesystem::path at_;
};

}  // namespace storage_test
