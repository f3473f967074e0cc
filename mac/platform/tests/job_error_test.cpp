/*
 * Checks that a JobError caught as std::exception gives its name through what() and, after a cast
 * back, both name and reason.
 */
#include "job_error.h"

#include <gtest/gtest.h>

namespace {
void createFile()
{
    throw JobError("Cannot Create File", "No space left on device");
}
} // namespace

// Handlers that only know std::exception still see the name.
TEST(JobError, CarriesNameAndReasonThroughStdException)
{
    try {
        createFile();
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot Create File");
        const auto* job = dynamic_cast<const JobError*>(&e);
        // Stops here on a failed cast, as the next lines dereference job.
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->name, "Cannot Create File");
        EXPECT_EQ(job->reason, "No space left on device");
    }
}
