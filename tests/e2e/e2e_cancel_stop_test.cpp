// Cancels and a stopped printer under a private CUPS scheduler: a cancel
// ends the job after the label being printed, also while the backend still
// waits for the filter's file, and a printer that is out of labels for a
// while prints every label once when it is ready again. Each test waits for
// events (labels recorded, a backend line, the job's state); the
// scheduler's kill after its JobKillDelay shows a backend that did not end
// by itself.
#include "print_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>

namespace {

const std::vector<std::string> kBiLevel = {"-o", "print-color-mode=bi-level"};
constexpr int kJobSeconds = 90;
// What the scheduler logs when it has to kill a program of the job.
const char kKilled[] = "signal 9";

std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class EndToEndCancelAndStop : public PrintSystemTest {
protected:
    // The 203 dpi head and the queue's PPD defaults.
    void start(const std::vector<std::string> &emulatorArgs)
    {
        startWithQueue(withArgs({"--head", "0"}, emulatorArgs), {});
    }

    // Cancels the job: it must end by itself, before the scheduler's kill,
    // and leave no hand-off file behind. The labels recorded when the
    // scheduler had signalled the job's programs (when cancel returned).
    size_t cancelAndWait(int job)
    {
        EXPECT_TRUE(cancelJob(sys, job));
        size_t atCancel = printedLabels(sys).size();
        EXPECT_EQ(waitJob(sys, job, kJobSeconds), "canceled");
        EXPECT_EQ(schedulerLog(sys).find(kKilled), std::string::npos) << schedulerLog(sys);
        EXPECT_EQ(handOffFilesLeft(sys), std::vector<std::string>{});
        return atCancel;
    }

    void printAndWait(const std::string &file)
    {
        int job = submitJob(sys, kQueue, file, kBiLevel);
        ASSERT_GT(job, 0);
        EXPECT_EQ(waitJob(sys, job, kJobSeconds), "completed") << schedulerLog(sys);
    }

    // Page (the stand-in counts a page for every opening that brought print
    // data) and copy of every label, once the stand-in has written a label
    // still in progress; each must be complete.
    std::vector<std::pair<int, int>> finalLabels()
    {
        stopServices(sys);
        std::vector<std::pair<int, int>> labels;
        for (const PrintedLabel &label : printedLabels(sys)) {
            EXPECT_TRUE(label.complete) << "page " << label.page << " copy " << label.copy;
            labels.emplace_back(label.page, label.copy);
        }
        return labels;
    }
};

// 300 copies of one label, cancelled after a few: at most the copy being
// sent comes out after the cancel, whole, and the next job prints.
TEST_F(EndToEndCancelAndStop, CancelOfManyCopiesEndsAfterTheCopyBeingSent)
{
    start({});
    int job = submitJob(sys, kQueue, samplePdf("label.pdf", {}), withArgs(kBiLevel, {"-n", "300"}));
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waitForLabels(sys, 5, kJobSeconds)) << schedulerLog(sys);
    size_t atCancel = cancelAndWait(job);
    printAndWait(samplePdf("next.pdf", {}));

    std::vector<std::pair<int, int>> labels = finalLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), std::make_pair(2, 1)) << "the next job's label";
    size_t ofTheJob = labels.size() - 1;
    EXPECT_GE(ofTheJob, atCancel);
    EXPECT_LE(ofTheJob, atCancel + 1) << "copies printed after the cancel";
}

// The filter has written nothing yet (its PDF takes long to load) when the
// job is cancelled: the backend's wait for the file ends at once.
TEST_F(EndToEndCancelAndStop, CancelWhileTheBackendWaitsForTheFileEndsTheJob)
{
    start({});
    ASSERT_TRUE(slowDownFilter(sys, {"ZR7_SLOW_START=60"}));
    int job = submitJob(sys, kQueue, samplePdf("label.pdf", {}), kBiLevel);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waitForBackendLine(sys, "korvid_backend: Wait RasterFile", kJobSeconds))
        << schedulerLog(sys);
    cancelAndWait(job);
    EXPECT_TRUE(printedLabels(sys).empty());
}

// The printer reports its stop state (out of labels) from the wait before
// the first copy on, for 3 s: the job waits, then every label comes once, and
// a job sent meanwhile prints after it. CUPS is told of the stop and of the
// end of it.
TEST_F(EndToEndCancelAndStop, AStoppedPrinterPrintsEveryLabelOnceWhenReady)
{
    start({"--at", "status:2-=state:0x60,for:3000"});
    int first = submitJob(sys, kQueue, samplePdf("two.pdf", {"--pages", "2"}),
                          withArgs(kBiLevel, {"-n", "2"}));
    ASSERT_GT(first, 0);
    const std::string stopped =
        "The printer has stopped (out of labels or cover open), page 1 waits until it is ready";
    ASSERT_TRUE(waitForBackendLine(sys, stopped, kJobSeconds)) << schedulerLog(sys);
    int second = submitJob(sys, kQueue, samplePdf("one.pdf", {}), kBiLevel);
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitJob(sys, first, kJobSeconds), "completed") << schedulerLog(sys);
    EXPECT_EQ(waitJob(sys, second, kJobSeconds), "completed") << schedulerLog(sys);

    std::string log = schedulerLog(sys);
    EXPECT_NE(log.find("[Job " + std::to_string(first) + "] " + stopped), std::string::npos) << log;
    EXPECT_NE(log.find("The printer is ready again, page 1 goes on"), std::string::npos) << log;
    EXPECT_NE(standInTrace(sys).find("\"state\":96"), std::string::npos)
        << "the stand-in never reported its stop state";
    EXPECT_EQ(finalLabels(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}, {2, 2},
                                                              {3, 1}}));
}

// While the printer is stopped (8 s, in the middle of the first label), the
// queue shows it as a state reason; once the printer is ready and the job has
// printed, neither the queue nor the job shows the stop any more.
TEST_F(EndToEndCancelAndStop, AStopShowsOnTheQueueOnlyWhileItLasts)
{
    start({"--at", "data:2=state:0x60", "--at", "status:3-=state:0x60,for:8000"});
    int job = submitJob(sys, kQueue, samplePdf("label.pdf", {}), kBiLevel);
    ASSERT_GT(job, 0);
    const std::string alert = "Alerts: other-warning";
    const std::string stopped = "The printer has stopped";
    std::string during;
    for (int waited = 0; waited < kJobSeconds * 10; waited++) {
        during = lpstat(sys, "-l -p " + std::string(kQueue));
        if (during.find(alert) != std::string::npos)
            break;
        usleep(100000);
    }
    EXPECT_NE(during.find(alert), std::string::npos) << during;
    EXPECT_NE(during.find(stopped), std::string::npos) << during;
    EXPECT_EQ(waitJob(sys, job, kJobSeconds), "completed") << schedulerLog(sys);

    std::string after = lpstat(sys, "-l -p " + std::string(kQueue));
    EXPECT_EQ(after.find("other-warning"), std::string::npos) << after;
    EXPECT_EQ(after.find(stopped), std::string::npos) << after;
    std::string jobAfter = lpstat(sys, "-W completed -l -o " + std::string(kQueue));
    EXPECT_EQ(jobAfter.find(stopped), std::string::npos) << jobAfter;
    // The label cut by the stop, then the same copy again, whole.
    stopServices(sys);
    std::vector<PrintedLabel> labels = printedLabels(sys);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_FALSE(labels[0].complete);
    EXPECT_TRUE(labels[1].complete);
    EXPECT_EQ(labels[1].copy, 1);
}

}  // namespace
