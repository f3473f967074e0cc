// Errors of the Mac jobs travel by name: handlers compare `name` exactly
// ("Cannot Create File", "Job Is Stopped", ...); `reason` may add detail for a person.
#pragma once

#include <exception>
#include <string>
#include <utility>

class JobError : public std::exception {
public:
    JobError(std::string errorName, std::string errorReason)
        : name(std::move(errorName)), reason(std::move(errorReason))
    {
    }

    const char* what() const noexcept override { return name.c_str(); }

    std::string name;
    std::string reason;
};
