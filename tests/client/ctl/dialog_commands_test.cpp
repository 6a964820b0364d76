// fiscoractl's user check, communication test and document display, run as the program against
// navsim, as an administrator without a desktop runs them.
#include <gtest/gtest.h>

#include "tests/client/ui/dialog_fixture.h"
#include "tests/support/process.h"

namespace fiscora::client::ctl {
namespace {

using ui::test::DialogEnv;

// GoogleTest builds a new fixture for each test, so tests share no DialogEnv, while the ctl()
// calls inside one test work on the same store and see what earlier calls left there.
class DialogCommandsTest : public ::testing::Test
{
protected:
    // The store is closed while the program runs, as on a machine where only fiscoractl works.
    fiscora::test::ProcessResult ctl(std::vector<std::string> args, const std::string& input = {})
    {
        env.dm().CloseDatabase();
        // The program path and --dir go in front, so a test passes only the command and its
        // arguments.
        args.insert(args.begin(), {FISCORA_BINARY_DIR "/bin/fiscoractl", "--dir", env.folder().string()});
        // SSL_CERT_FILE points OpenSSL's certificate lookup at the simulator's CA, and the key
        // folder stays inside the test's own folder. The two-minute limit covers the whole program
        // run.
        auto result = fiscora::test::runProcess(args,
                                                {"SSL_CERT_FILE=" + env.navsim().caFile().string(),
                                                 "FISCORA_KEY_DIR=" + (env.folder() / "keys").string()},
                                                input,
                                                std::chrono::minutes(2));
        // Reopened before returning, so the checks made through env afterwards read what the
        // program wrote.
        env.dm().OpenDatabase();
        return result;
    }

    DialogEnv env;
};

TEST_F(DialogCommandsTest, UserTestAndCheckedAddReportWhatTheServiceSays)
{
    const auto good = DialogEnv::simUser(0);
    const auto second = DialogEnv::simUser(1);
    // Standard input carries the password, the signature key and the exchange key, one per line in
    // this order.
    const auto secrets = [](const tools::navsim::SimUser& u, const std::string& password) {
        return password + "\n" + u.signatureKey + "\n" + u.exchangeKey + "\n";
    };
    EXPECT_EQ(
        ctl({"user", "add", "--check", good.taxNumber, "Alfa Kft.", good.login}, secrets(good, good.password))
            .exitCode,
        0);
    // Only the password is wrong here; the keys are the second user's own, so the refusal comes
    // from the service check and not from incomplete input.
    const auto refused = ctl({"user", "add", "--check", second.taxNumber, "Béta Bt.", second.login},
                             secrets(second, "rossz-jelszo"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(std::string("; semmi nem lett tárolva (a --force mégis tárolja)")),
              std::string::npos)
        << refused.output;
    // The one row is the first user; the refused add left none behind.
    EXPECT_EQ(env.scalar("select count(*) from nav_users"), "1");

    // The same wrong password again: --force stores the user although the check fails, and the
    // exit status becomes 0.
    const auto forced = ctl({"user", "add", "--check", "--force", second.taxNumber, "Béta Bt.", second.login},
                            secrets(second, "rossz-jelszo"));
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    // --force without --check is rejected with 2 even though all three secret lines are supplied.
    EXPECT_EQ(ctl({"user", "add", "--force", "11111111", "X", "x"}, "a\nb\nc\n").exitCode, 2);

    // Without a tax number every stored user is tested. One failure makes the exit status 1, yet
    // the good user's line is still printed.
    const auto all = ctl({"user", "test"});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_NE(all.output.find("12345678 - Alfa Kft. (OK)\n"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("23456789 - Béta Bt. (Hiba)\n"), std::string::npos) << all.output;
    const auto one = ctl({"user", "test", good.taxNumber});
    EXPECT_EQ(one.exitCode, 0);
    // The whole output is compared, so a line about the other user would fail this.
    EXPECT_EQ(one.output, "12345678 - Alfa Kft. (OK)\n");
    EXPECT_EQ(ctl({"user", "test", "99999999"}).exitCode, 1);
}

TEST_F(DialogCommandsTest, CommTestPrintsTenTimedLinesAndTracesThem)
{
    const auto run = ctl({"comm-test"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    int timed = 0;
    // Each search resumes one character after the last hit, so every line ending in the
    // milliseconds text is counted once.
    for (std::size_t at = run.output.find(" ms)\n"); at != std::string::npos;
         at = run.output.find(" ms)\n", at + 1))
        ++timed;
    EXPECT_EQ(timed, 10) << run.output;
    EXPECT_NE(run.output.find(" - Éles környezet\n"), std::string::npos);
    // One trace record for each of the ten timed lines.
    EXPECT_EQ(env.traceRecords(), 10);
    EXPECT_EQ(env.logDescriptions("COMM_TEST"),
              (std::vector<std::string>{"Test started", "Test ended without error"}));

    // The program is a separate process, so the new address has to reach it through the store,
    // which ctl() closes before starting it.
    env.dm().setServerUri(DialogEnv::unreachableUri());
    const auto failed = ctl({"comm-test"});
    EXPECT_EQ(failed.exitCode, 1);
    int errors = 0;
    for (std::size_t at = failed.output.find("(hiba)\n"); at != std::string::npos;
         at = failed.output.find("(hiba)\n", at + 1))
        ++errors;
    // All ten attempts are reported, so the first failure must not end the run.
    EXPECT_EQ(errors, 10) << failed.output;
}

TEST_F(DialogCommandsTest, ShowPrintsTheDocumentsOrSavesThem)
{
    const std::int64_t id = env.addInvoice("12345678", "2018/7", ui::test::cp1250Invoice());
    const auto shown = ctl({"show", std::to_string(id)});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find("Számlaszám: 2018/7"), std::string::npos);
    EXPECT_NE(shown.output.find(std::string(ui::test::kAccentedName)), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("===== Számla ellenőrzés (Válasz) (QueryInvoice_Respond.xml) ====="),
              std::string::npos);

    const auto archive = env.folder() / "out.zip";
    EXPECT_EQ(ctl({"show", std::to_string(id), "--zip", archive.string()}).exitCode, 0);
    // The archive is listed with the separate unzip tool, so the check does not depend on the
    // program's own zip code.
    const auto listing = fiscora::test::runProcess({"unzip", "-l", archive.string()});
    EXPECT_NE(listing.output.find("ManageInvoice_Respond.xml"), std::string::npos) << listing.output;

    // A well-formed id with no invoice gives 1, while text that is not a number gives 2.
    EXPECT_EQ(ctl({"show", "999"}).exitCode, 1);
    EXPECT_EQ(ctl({"show", "abc"}).exitCode, 2);
}

} // namespace
} // namespace fiscora::client::ctl
