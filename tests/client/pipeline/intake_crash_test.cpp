#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/client/pipeline/pipeline_fixture.h"

extern char** environ;

namespace fiscora::client::pipeline {
namespace {

using fixture::PipelineEnv;

pid_t startChild(const std::filesystem::path& programFolder,
                 const std::filesystem::path& keyFolder,
                 bool dieAfterFirstCommit = false)
{
    const std::string executable = FISCORA_BINARY_DIR "/tests/bin/pipeline_intake_child";
    std::string folder = programFolder.string();
    std::string keys = keyFolder.string();
    std::string name = executable;
    std::string die = "--die-after-first-commit";
    char* argv[] = {
        name.data(), folder.data(), keys.data(), dieAfterFirstCommit ? die.data() : nullptr, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// How many rows each invoice number has in `files`.
std::map<std::string, int> rowsPerInvoice(PipelineEnv& env)
{
    std::map<std::string, int> counts;
    for (const auto& row : env.files())
        ++counts[row.invoiceNumber];
    return counts;
}

// Kills a process running the intake at random moments, again and again, then lets it finish:
// every document must end up in `files` exactly once, never lost and never twice, whatever step
// the kill interrupted (before the commit, between the commit and the delete, after the delete).
// New documents keep arriving, so that every run has work to be interrupted in.
TEST(IntakeCrash, KilledAtRandomMomentsEveryDocumentIsTakenExactlyOnce)
{
    PipelineEnv env;
    constexpr int kBatch = 20;
    constexpr int kKills = 60;
    int documents = 0;
    const auto dropBatch = [&] {
        for (int i = 0; i < kBatch; ++i, ++documents)
            env.dropFile("C-12345678-" + std::to_string(documents) + ".xml",
                         fixture::invoiceDocument("12345678", "CR-" + std::to_string(documents)));
    };

    // One uninterrupted run over a batch tells how long a child needs on this machine (a build
    // under the sanitizers starts and works several times slower); the kills fall within that time.
    dropBatch();
    const auto calibrationStart = std::chrono::steady_clock::now();
    const pid_t calibration = startChild(env.programFolder(), env.keyFolder());
    ASSERT_GT(calibration, 0);
    const int calibrationStatus = waitFor(calibration);
    ASSERT_TRUE(WIFEXITED(calibrationStatus) && WEXITSTATUS(calibrationStatus) == 0);
    const auto fullRunMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - calibrationStart)
                               .count();

    std::mt19937 random(std::random_device{}());
    // Within two thirds of a full run most kills find the child still at work (a run over a batch
    // left half done by the last kill is shorter).
    std::uniform_int_distribution<int> delayMs(5, std::max(80, static_cast<int>(fullRunMs * 2 / 3)));
    // Only a bound for a machine that stalls; the runs normally end far earlier.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int kills = 0;
    int windowKills = 0;
    // Runs go on until kKills of them were killed; a child that finished first does not count.
    for (int run = 0; kills < kKills && run < 3 * kKills && std::chrono::steady_clock::now() < deadline;
         ++run) {
        if (env.dropFolderNames().empty())
            dropBatch();
        const pid_t child = startChild(env.programFolder(), env.keyFolder());
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(child, SIGKILL);
        const int status = waitFor(child);
        if (WIFEXITED(status))
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed";
        else
            ++kills;

        const auto counts = rowsPerInvoice(env);
        for (const auto& [number, count] : counts)
            ASSERT_EQ(count, 1) << number << " taken twice after kill " << kills;
        bool inWindow = false;
        for (int i = 0; i < documents; ++i) {
            const bool stored = counts.contains("CR-" + std::to_string(i));
            const bool waiting =
                std::filesystem::exists(env.dropFolder() / ("C-12345678-" + std::to_string(i) + ".xml"));
            ASSERT_TRUE(stored || waiting) << "document " << i << " lost after kill " << kills;
            // Stored and still waiting: this kill landed between the row's commit and the delete.
            inWindow = inWindow || (stored && waiting);
        }
        windowKills += inWindow && !WIFEXITED(status);
    }

    const pid_t child = startChild(env.programFolder(), env.keyFolder());
    ASSERT_GT(child, 0);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto counts = rowsPerInvoice(env);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(documents));
    for (const auto& [number, count] : counts)
        EXPECT_EQ(count, 1) << number;
    EXPECT_TRUE(env.dropFolderNames().empty());
    EXPECT_GE(kills, kKills / 2) << "too few runs were interrupted to mean anything";
    // The window this test exists for was hit, and recovered from (the loop's checks above).
    EXPECT_GE(windowKills, 1) << "no kill landed between a commit and its delete";
    RecordProperty("kills", kills);
    RecordProperty("window_kills", windowKills);
    RecordProperty("documents", documents);
    RecordProperty("full_run_ms", static_cast<int>(fullRunMs));
}

// The window driven on purpose: the child kills itself right after the first document's commit,
// before the file is deleted. The next run must recognise the file by its claim, delete it without
// taking it again, and take the rest.
TEST(IntakeCrash, AKillBetweenTheCommitAndTheDeleteLeavesTheDocumentTakenOnce)
{
    PipelineEnv env;
    constexpr int kDocuments = 3;
    for (int i = 0; i < kDocuments; ++i)
        env.dropFile("C-12345678-" + std::to_string(i) + ".xml",
                     fixture::invoiceDocument("12345678", "CW-" + std::to_string(i)));

    const pid_t dying = startChild(env.programFolder(), env.keyFolder(), true);
    ASSERT_GT(dying, 0);
    const int died = waitFor(dying);
    ASSERT_TRUE(WIFSIGNALED(died) && WTERMSIG(died) == SIGKILL) << died;
    auto rows = env.files();
    ASSERT_EQ(rows.size(), 1u) << "the kill must follow exactly one commit";
    ASSERT_TRUE(std::filesystem::exists(rows[0].filename)) << "the kill must precede the delete";
    ASSERT_EQ(env.dropFolderNames().size(), static_cast<std::size_t>(kDocuments));

    const pid_t child = startChild(env.programFolder(), env.keyFolder());
    ASSERT_GT(child, 0);
    const int status = waitFor(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto counts = rowsPerInvoice(env);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(kDocuments));
    for (const auto& [number, count] : counts)
        EXPECT_EQ(count, 1) << number;
    EXPECT_TRUE(env.dropFolderNames().empty());
    // Recognised by its claim (the same file), not by comparing its content with the stored rows.
    for (const std::string& row : env.logDescriptions("SAVE_XML"))
        EXPECT_EQ(row.find("Already held"), std::string::npos) << row;
}

} // namespace
} // namespace fiscora::client::pipeline
