#pragma once

#include <string>

// Raised inside the library only (the MacBinary reader); never reaches a caller.
class TransferException {
public:
    TransferException() = default;
    explicit TransferException(int code) : errorCode(code) {}

    int GetErrorCode() const { return errorCode; }
    void SetErrorCode(int code) { errorCode = code; }
    std::string GetErrorDescription() const { return std::string(); }

private:
    int errorCode = 0;
};
