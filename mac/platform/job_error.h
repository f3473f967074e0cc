// Errors of the Mac jobs travel by name: handlers compare `name` exactly
// ("Cannot Create File", "Job Is Stopped", ...); `reason` may add detail for a person.
#pragma once

#include <exception>
#include <string>
#include <utility>

class JobError : public std::exception {
public:
    JobError(std::string errorName, std::string errorReason, std::string errorDetail = {})
        : name(std::move(errorName)), reason(std::move(errorReason)), detail(std::move(errorDetail))
    {
    }

    const char* what() const noexcept override { return name.c_str(); }

    std::string name;
    std::string reason;
    // Why it happened, when that is known and worth telling the user; empty otherwise.
    std::string detail;
};
