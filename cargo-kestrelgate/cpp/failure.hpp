// The one kind of error the tool stops on: bad input, told in one line.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kg::tool {

/// A one-line message naming the file or value at fault; the tool prints it
/// as `error: message` and exits with 2.
struct Failure : std::exception {
  explicit Failure(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

}  // namespace kg::tool
