/*
 * Fills program-wide state with the results of a run, lays out a small directory tree in the form
 * of sysfs, and checks the JSON receipt made from both. The calls follow a run: ReceiptStart with
 * the sources, phases begun and ended, ReceiptTake with the globals, then ReceiptJson for the
 * content or WriteReceipt for the files. The receipt keeps state between calls, so the fixture
 * resets it before and after each test.
 */
#include "frame/receipt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/globals.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempLog;
using testing_support::WriteFile;

// A run's program-wide state as the phases leave it, and a machine of files: the firmware's
// identity, a disk in sysfs.
class Receipt : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = frame::G();
    frame::ReceiptReset();
    frame::Globals& g = frame::G();
    g.settings.UserName = "anna";
    g.settings.HostName = "line7";
    g.settings.UserPass = "user secret 1";
    // Has the shape of a SHA-512 crypt hash, so the test can show that a hashed password stays out
    // of the receipt too.
    g.settings.RootPass = "$6$salt$" + std::string(86, 'h');
    g.settings.VgName = "brem";
    g.settings.CryptEnabled = true;
    g.settings.ConfigFile = machine_.File("zorv-installer.yml");
    g.settings.LogDir = logDir_.path();
    g.settings.ProgName = "zorv-installer";
    g.settings.LogDisable = false;
    g.config.CmdLine.Default = "bm1000";
    g.selectedDisks = {"/dev/vdz"};
    // The fields are mount point, size and UUID. An empty UUID means planned only, which is why
    // home is missing from the volumes expected below.
    g.partPlan = {{"boot", {"/boot/efi", "", "B007-0001"}},
                  {"swap", {"none", "4096m", "5e5e0000-0000-4000-8000-000000000001"}},
                  {"root", {"/", "50%FREE", "5e5e0000-0000-4000-8000-000000000002"}},
                  {"home", {"/home", "100%FREE", ""}}};  // not made
    g.kernelVersion = "5.10.0-bm1000";
    g.installedGroups = {"base", "crypt"};
    g.clockServer = "ntp1.example";
    WriteFile(machine_.File("zorv-installer.yml"), "zorvlabel: x\n");
    fs::create_directories(machine_.File("dmi"));
    fs::create_directories(machine_.File("block/vdz"));
    WriteFile(machine_.File("dmi/product_uuid"), "7d4f3c2a-5b1e-4a69-9c1d-2e8f0a6b3c57\n");
    // sysfs counts in 512-byte sectors: 16777216 x 512 = 8589934592, the size_bytes expected
    // below.
    WriteFile(machine_.File("block/vdz/size"), "16777216\n");
    WriteFile(machine_.File("block/vdz/serial"), "target0\n");
    // The udev directory is never created and no file here gives a model, so the receipt has to
    // cope and report the model as null.
    sources_ = {machine_.File("dmi"), machine_.File("block"), machine_.File("udev")};
  }
  void TearDown() override {
    frame::ReceiptReset();
    frame::G() = saved_;
  }

  frame::Globals saved_;
  TempDir machine_{"zorv-machine"};
  TempDir logDir_{"zorv-logdir"};
  TempLog log_{"info"};
  frame::ReceiptSources sources_;
};

TEST_F(Receipt, TellsWhatThePhasesLeftAndNoSecret) {
  // Written before ReceiptStart, with padding that must be trimmed. While this file exists it wins
  // over the fixture's product_uuid.
  WriteFile(machine_.File("dmi/board_serial"), "  ZB-2612-0042 \n");
  frame::ReceiptStart(sources_);
  frame::ReceiptPhaseBegin("disk selection");
  frame::ReceiptPhaseEnd();
  frame::ReceiptTake(frame::G());
  const json r = frame::ReceiptJson(0, "completed");
  EXPECT_EQ(r["schema"], 1);
  EXPECT_EQ(r["machine"]["board_serial"], "ZB-2612-0042");
  EXPECT_EQ(r["machine"]["board_serial_source"], "board_serial");
  EXPECT_EQ(r["machine"]["board_kind"], "bm1000");
  EXPECT_EQ(r["disks"], json::parse(R"([{"path":"/dev/vdz","model":null,"serial":"target0",
                                        "size_bytes":8589934592}])"));
  // JSON arrays compare in order, so root must come before swap. The boot entry is not listed as a
  // volume and appears under efi_partition.
  EXPECT_EQ(r["volume_group"]["volumes"], json::parse(R"([
      {"name":"root","size":"50%FREE","mount_point":"/","uuid":"5e5e0000-0000-4000-8000-000000000002"},
      {"name":"swap","size":"4096m","mount_point":"none","uuid":"5e5e0000-0000-4000-8000-000000000001"}])"));
  EXPECT_EQ(r["efi_partition"]["uuid"], "B007-0001");
  EXPECT_EQ(r["encryption"], json::parse(R"({"enabled":true,"cipher":"gost-ecb"})"));
  EXPECT_EQ(r["clock"], json::parse(R"({"synchronised":true,"server":"ntp1.example"})"));
  EXPECT_EQ(r["kernel"], "5.10.0-bm1000");
  EXPECT_EQ(r["package_groups"], json::parse(R"(["base","crypt"])"));
  EXPECT_EQ(r["configuration"]["path"], machine_.File("zorv-installer.yml"));
  EXPECT_EQ(r["configuration"]["sha256"], "2bc2e04adafeddd97b603d227ea7ddb26118cdf7947c4469c41050f57e77bd42");  // of "zorvlabel: x\n"
  EXPECT_EQ(r["host_name"], "line7");
  EXPECT_EQ(r["user_name"], "anna");
  EXPECT_THAT(r.dump(), Not(HasSubstr("user secret 1")));
  EXPECT_THAT(r.dump(), Not(HasSubstr("$6$salt$")));
}

TEST_F(Receipt, ABoardWithoutASerialNamesTheProductUuid) {
  frame::ReceiptStart(sources_);
  frame::ReceiptTake(frame::G());
  const json r = frame::ReceiptJson(0, "completed");
  EXPECT_EQ(r["machine"]["board_serial"], "7d4f3c2a-5b1e-4a69-9c1d-2e8f0a6b3c57");
  EXPECT_EQ(r["machine"]["board_serial_source"], "product_uuid");
}

// How each phase ended: the open one gets the run's end.
TEST_F(Receipt, PhasesAndTheFirstFailure) {
  struct Case {
    const char* ending;
    int status;
    const char* lastResult;
  } cases[] = {{"failed", 21, "failed"}, {"signal SIGTERM", 25, "stopped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // The second round begins without ReceiptReset, so ReceiptStart itself has to drop the first
    // round's phases and failure; otherwise there would be four phases and failure would not be
    // null.
    frame::ReceiptStart(sources_);
    frame::ReceiptPhaseBegin("partitioning");
    frame::ReceiptPhaseEnd();
    // Stays open, so its result has to come from the ending: failed gives failed, a signal gives
    // stopped.
    frame::ReceiptPhaseBegin("bootstrap");
    if (c.status == 21) {
      frame::ReceiptFailure("bootstrap", utils::MakeErr("exit status 1"));
      frame::ReceiptFailure("a later one", std::nullopt);  // the first stays
    }
    const json r = frame::ReceiptJson(c.status, c.ending);
    EXPECT_EQ(r["exit_status"], c.status);
    EXPECT_EQ(r["ending"], c.ending);
    ASSERT_EQ(r["phases"].size(), 2u);
    EXPECT_EQ(r["phases"][0]["result"], "ok");
    EXPECT_EQ(r["phases"][1]["name"], "bootstrap");
    EXPECT_EQ(r["phases"][1]["result"], c.lastResult);
    if (c.status == 21)
      EXPECT_EQ(r["failure"], json::parse(R"({"step":"bootstrap","message":"bootstrap [ exit status 1 ]"})"));
    else
      EXPECT_TRUE(r["failure"].is_null());
  }
}

// Once, to every place: beside the log, into the mounted target, to -report; a copy that
// cannot be written is logged and the others are still written.
TEST_F(Receipt, WrittenOnceToEveryPlace) {
  TempDir target("zorv-target"), stick("zorv-stick");
  frame::G().settings.ReportPath = stick.File("receipt.json");
  frame::ReceiptStart(sources_);
  frame::ReceiptTake(frame::G());
  frame::ReceiptTargetRoot(target.path());
  frame::WriteReceipt(21, "failed");
  const std::string beside = logDir_.File("zorv-installer-receipt.json");
  // The test makes no var/log in the target, so the writer has to create the directories itself.
  const std::string inTarget = target.path() + "/var/log/zorv-installer/receipt.json";
  for (const std::string& path : {beside, inTarget, stick.File("receipt.json")}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(json::parse(ReadFile(path))["exit_status"], 21);
    // The mask leaves the nine permission bits, which must be exactly 0644, so others can read the
    // receipt.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  frame::WriteReceipt(0, "completed");  // a later end writes nothing
  EXPECT_EQ(json::parse(ReadFile(beside))["exit_status"], 21);

  // ReceiptReset lifts the written-once state for a second run. With the stick's directory gone
  // its copy cannot be opened, and the file beside the log is deleted so that finding it again
  // proves a new write.
  frame::ReceiptReset();
  fs::remove_all(stick.path());
  fs::remove(beside);
  frame::ReceiptStart(sources_);
  frame::ReceiptTake(frame::G());
  frame::WriteReceipt(25, "signal SIGTERM");
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_THAT(log_.Text(), HasSubstr("[ WARN ] - receipt: " + stick.File("receipt.json") + " [ open "));
}

// Without ReceiptStart there is no run to report, so both calls must leave the log directory empty
// even though the settings are filled in.
TEST_F(Receipt, NothingBeforeTheRunBegan) {
  frame::WriteReceipt(2, "failed");
  frame::EndReceipt(2, "failed");
  EXPECT_TRUE(fs::is_empty(logDir_.path()));
}

}  // namespace
