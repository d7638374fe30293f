#pragma once
// The failure of a file of the data folder. Below the text-file layer's
// face (textfileio.h) and its POSIX inside (posixfile.h), which both throw
// it.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quenby::textfileio {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // `what` as ever ("cannot write <path>: <reason>"), with the path and the
  // system's reason also kept apart, so a report can give the reason first.
  FileError(const std::string& what, std::filesystem::path path, std::string reason)
      : std::runtime_error(what), path_(std::move(path)), reason_(std::move(reason)) {}
  // Empty when the failure names no file or no reason of the system.
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path path_;
  std::string reason_;
};

// A FIFO, device, socket or folder where one of our files belongs.
class NotRegularFile : public FileError {
 public:
  explicit NotRegularFile(const std::filesystem::path& path)
      : FileError(path.string() + " is not a regular file", path, "not a regular file") {}
};

}  // namespace quenby::textfileio
