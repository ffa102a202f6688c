/*
 * Calls send_to_printer and query_printers directly, without an app in between, and checks what
 * arrives or which error comes back. The TCP tests use a fake printer or a closed port; the queue
 * tests start a CUPS server and steer libcups to it with cupsSetServer. That choice outlasts a
 * test, so whoever sets it also resets it with a null pointer.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>

#include "print/printer_list.h"
#include "print/transport.h"
#include "printer_fixtures.h"

namespace tillora::print {
namespace {

using testing::FakePrinter;

PrinterConnection network(const std::string& host, int port) {
    return {"network", host, static_cast<uint16_t>(port), ""};
}

// An "os" link is looked up by queue name, so the host stays empty.
PrinterConnection queue(const std::string& name) {
    return {"os", "", 9100, name};
}

TEST(TcpPrinter, ATalkativeSlowPrinterGetsTheWholeJobAndACleanEnd) {
    // Status bytes at once, then a late start on reading: a plain close would reset the
    // connection with the status unread and lose the tail of the job.
    FakePrinter printer(
        {.greeting = std::string(64, '\x12'), .read_delay = std::chrono::milliseconds(300)});
    std::string job(4 << 20, '\0');
    // The pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two buffers
    // and a lost, doubled or swapped block shows. It starts 0, 31, 62 and wraps at i = 9, where
    // 279 % 251 is 28.
    for (size_t i = 0; i < job.size(); ++i) job[i] = static_cast<char>(i * 31 % 251);
    // The cut and the drawer pulse are the tail that an early reset would lose.
    job += std::string("\x1d\x56\x42\x00\x1b\x70\x00\x19\xfa", 9);
    // The spaces around the address must be trimmed before connecting.
    ASSERT_TRUE(send_to_printer(network(" 127.0.0.1 ", printer.port()), job));
    const auto received = printer.next_job();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->clean_end);
    EXPECT_EQ(received->bytes.size(), job.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 4 MB strings; the size
    // check above gives the readable hint.
    EXPECT_TRUE(received->bytes == job);
}

TEST(TcpPrinter, AnEmptyJobConnectsAndSendsNothing) {
    FakePrinter printer;
    ASSERT_TRUE(send_to_printer(network("127.0.0.1", printer.port()), ""));
    const auto received = printer.next_job();
    // A job with no bytes is still a job: the connection was made and closed, whereas no
    // connection at all would give nullopt.
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, "");
    EXPECT_TRUE(received->clean_end);
}

TEST(TcpPrinter, Refusals) {
    // Nothing listens there, so the connection is refused at once instead of timing out.
    const int port = testing::closed_port();
    // Blank hosts and queue names count as unset, and the connection kind is matched by case, so
    // "Network" is as unsupported as "usb". The first message shows the address without its
    // spaces.
    const struct {
        PrinterConnection link;
        AppError::Kind kind;
        std::string message;
    } cases[] = {
        {network(" 127.0.0.1 ", port), AppError::Kind::Msg,
         "Could not reach printer at 127.0.0.1:" + std::to_string(port) + " (Connection refused)"},
        {network("   ", port), AppError::Kind::Msg,
         "Set the printer IP address in Settings → Printers"},
        {queue(" \t"), AppError::Kind::Msg, "Choose a printer in Settings → Printers"},
        {{"usb", "127.0.0.1", 9100, "x"},
         AppError::Kind::Msg,
         "Unsupported printer connection: usb"},
        {{"Network", "127.0.0.1", 9100, "x"},
         AppError::Kind::Msg,
         "Unsupported printer connection: Network"},
    };
    for (const auto& c : cases) {
        const auto sent = send_to_printer(c.link, "x");
        ASSERT_FALSE(sent) << c.message;
        EXPECT_EQ(sent.error().kind(), c.kind);
        EXPECT_EQ(sent.error().display(), c.message);
    }
}

// GoogleTest skips the body of a test whose SetUp skips, but still runs TearDown, which therefore
// must not rely on cups_.
class CupsQueues : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::TestCups::available()) GTEST_SKIP() << "needs cupsd and root";
        cups_ = std::make_unique<testing::TestCups>();
        cupsSetServer(cups_->server().c_str());
    }
    void TearDown() override { cupsSetServer(nullptr); }

    // A pointer, because a plain member would start the server before SetUp could check that the
    // machine has one.
    std::unique_ptr<testing::TestCups> cups_;
};

TEST_F(CupsQueues, ARawJobReachesTheQueuesPrinterTitled) {
    FakePrinter printer;
    cups_->add_raw_queue("Receipt", printer.port());
    // 8 bytes of text and reset plus 4 for the cut make 12; the last is zero and needs the
    // explicit length.
    const std::string job("\x1b@Hello\n\x1d\x56\x42\x00", 12);
    ASSERT_TRUE(send_to_printer(queue("Receipt"), job));
    const auto received = printer.next_job(std::chrono::seconds(20));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes, job);
    EXPECT_EQ(cups_->job_titles("Receipt"), std::vector<std::string>{"Tillora receipt"});
}

TEST_F(CupsQueues, AMissingQueueSaysWhichAndWhy) {
    const auto sent = send_to_printer(queue("Bob's printer"), "x");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().display().starts_with("Printing to \"Bob's printer\" failed. "))
        << sent.error().display();
    // Something must follow the prefix, so the reason is never blank.
    EXPECT_GT(sent.error().display().size(),
              std::string("Printing to \"Bob's printer\" failed. ").size());
}

TEST_F(CupsQueues, ListsQueuesWithTheirState) {
    FakePrinter printer;
    cups_->add_raw_queue("receipt", printer.port());
    cups_->add_raw_queue("Zebra", printer.port());
    cups_->disable("Zebra");
    const auto printers = query_printers();
    ASSERT_EQ(printers.size(), 2u);
    // Capitals sort before small letters, so "Zebra" precedes "receipt", though it was added
    // second.
    EXPECT_EQ(printers[0].name, "Zebra");
    EXPECT_EQ(printers[0].status, PrinterState::Paused);
    EXPECT_EQ(printers[1].name, "receipt");
    EXPECT_EQ(printers[1].status, PrinterState::Ready);
    EXPECT_FALSE(printers[1].message);
}

// Needs no cupsd and so stays outside the fixture. An unreachable server means an empty list when
// listing, but an error when printing.
TEST(CupsList, NoServerGivesNoPrinters) {
    cupsSetServer("/nonexistent/cups.sock");
    EXPECT_TRUE(query_printers().empty());
    const auto sent = send_to_printer(queue("Receipt"), "x");
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().display().starts_with("Printing to \"Receipt\" failed. "));
    cupsSetServer(nullptr);
}

}  // namespace
}  // namespace tillora::print
