#pragma once

#include <exception>
#include <string>

// The program's own exception: carries the name of the operation that failed
// ("Create", "Bind", "SSL_accept", ...). Thrown by value, caught by reference.
class CStringException : public std::exception {
  public:
    explicit CStringException(const char* message) : m_message(message ? message : "") {}
    explicit CStringException(std::string message) : m_message(std::move(message)) {}
    ~CStringException() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

  private:
    std::string m_message;
};
