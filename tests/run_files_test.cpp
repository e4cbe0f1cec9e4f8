// The files a post run writes under fixed names (the NC copy, KMV_OUT.NCI, the
// .CL file, the log copy beside the NCI file) through the real `kmv` command:
// a link or a second hard link planted at the name is replaced by the run's
// own file, and what it pointed at stays as it was. Read back with plain
// std::filesystem and stream reads.
#include "command_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class RunFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("kmv_run_files_" + name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "job");
        fs::create_directories(dir_ / "outside");
        const fs::path ex = KMV_EXAMPLES;
        fs::copy_file(ex / "table_table.nci", job("job.nci"));
        fs::copy_file(ex / "table_table.pst", job("m.pst"));
        kmv_ = slurp(ex / "table_table.kmv");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path job(const std::string& name) const { return dir_ / "job" / name; }

    int post(const std::string& extra, std::string& out)
    {
        spit(job("m.kmv"), kmv_ + extra);
        const std::string cmd = std::string(KMV_CLI_PATH) + " post " + job("job.nci").string() + " " +
                                job("m.pst").string() + " " + job("job.nc").string();
        return run_command(cmd, dir_, out);
    }

    fs::path dir_;
    std::string kmv_;
};

// Each name the run writes, with a symbolic or a hard link planted there.
TEST_F(RunFilesTest, PlantedLinksAreReplacedNeverWrittenThrough)
{
    const struct Case {
        const char* name;
        bool hard;
        const char* extra;      // appended to the machine file
        const char* written;    // the file whose contents the planted name must hold afterwards
    } cases[] = {
        {"job.nc", false, "", "KMV_OUT.NCI"},
        {"job.nc", true, "", "KMV_OUT.NCI"},
        {"KMV_OUT.NCI", false, "", "job.nc"},
        {"KMV_OUT.NCI", true, "", "job.nc"},
        {"job.CL", false, "MACHSIM= PST\n", "kmv_rev.nci"},
        {"kmv.log", false, "OUTTONCI\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hard ? " (hard link)" : " (symbolic link)"));
        for (const char* leftover : {"job.nc", "job.CL", "KMV_OUT.NCI", "kmv_rev.nci", "kmv.log"})
            fs::remove(job(leftover));
        const fs::path target = dir_ / "outside" / c.name;
        spit(target, "keep");
        if (c.hard)
            fs::create_hard_link(target, job(c.name));
        else
            fs::create_symlink(target, job(c.name));
        std::string out;
        ASSERT_EQ(post(c.extra, out), 0) << out;
        EXPECT_EQ(slurp(target), "keep");
        EXPECT_EQ(fs::hard_link_count(target), 1u);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(job(c.name))));
        const std::string got = slurp(job(c.name));
        EXPECT_GT(got.size(), 100u);
        // The NC program is the posted KMV_OUT.NCI, the .CL file the posted
        // simulation file (the post here copies).
        if (c.written) {
            EXPECT_EQ(got, slurp(job(c.written)));
        }
    }
}

// A copy that cannot be finished leaves no NC file and a run that says it failed.
TEST_F(RunFilesTest, CopyCutShortLeavesNoNcFile)
{
    // The machine file names no machine the run can use: the input is posted as
    // it is, and that copy is the only file large enough to reach the limit.
    spit(job("m.kmv"), "- nothing\n");
    spit(job("job.nc"), "an earlier program");
    std::string nci = slurp(job("job.nci"));
    while (nci.size() < 200000)
        nci += "1005\n\n";
    spit(job("job.nci"), nci);
    // 100 blocks of 512 bytes; the signal ignored so the write fails instead.
    const std::string cmd = "trap '' XFSZ; ulimit -f 100; " + std::string(KMV_CLI_PATH) + " post " +
                            job("job.nci").string() + " " + job("m.pst").string() + " " + job("job.nc").string();
    std::string out;
    EXPECT_NE(run_command("sh -c \"" + cmd + "\"", dir_, out), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(job("job.nc")))) << out;
    EXPECT_NE(out.find("job.nc"), std::string::npos) << out;
}

} // namespace
