/*
 * Tests readers for list instruments (kSd1, kPu) and a display instrument (kIbrit) through the
 * serial back-end. Each test configures slots with ReaderTest::Configure, scripts the bytes a
 * ScriptedPort will return, reads one slot and compares ResultOf with kPrevious, kCleared or
 * Stored. A reply read for one slot also fills sibling slots of the same type on the same port, by
 * channel. A failed reply clears only the slot that was read.
 */
#include "backends/serial/readers/shared_readers.h"

#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace karvelo::serial {
namespace {

using testing::ScriptedPort;

// Device-type codes of the three instruments under test.
constexpr int kSd1 = 26;
constexpr int kPu = 25;
constexpr int kIbrit = 3;

using Sd1Test = ReaderTest;

// The reply "1.5;2.5;3.5" is indexed by channel. Slot 2, channel 1, gets 1.5 * 2.0 = 3.0. Slot 5,
// channel 3, gets 3.5 * 10.0 = 35.0. Slot 6 is on another port and slot 7 has another type, so
// both keep their earlier result. The whole reply is consumed.
TEST_F(Sd1Test, OneReplyFillsEverySlotOnThePortByChannel) {
    ScriptedPort otherPort;
    Configure(2, kSd1, port, 4, /*channel*/ 1, /*factor*/ 2.0, /*offset*/ 100.0);
    Configure(5, kSd1, port, 4, 3, 10.0, 100.0);
    Configure(6, kSd1, otherPort, 5, 1);  // same type, other COM port
    Configure(7, 1, port, 4, 1);          // other type, same COM port
    GivePreviousResult(6);
    GivePreviousResult(7);
    port.Reply("1.5;2.5;3.5\r");

    EXPECT_EQ(Read(2, true), 1);
    EXPECT_EQ(ResultOf(2), Stored(3.0));  // no offset for list instruments
    EXPECT_EQ(ResultOf(5), Stored(35.0));
    EXPECT_EQ(ResultOf(6), kPrevious);
    EXPECT_EQ(ResultOf(7), kPrevious);
    EXPECT_EQ(port.pending(), 0u);
}

// Channel 0 takes the first value and channel 12 the last of ten; a comma separates values as well
// as a semicolon.
TEST_F(Sd1Test, ChannelsOutsideTheListAreClamped) {
    Configure(1, kSd1, port, 4, 0);
    Configure(2, kSd1, port, 4, 12);
    port.Reply("1,2,3,4,5,6,7,8,9,10\r");
    EXPECT_EQ(Read(1, true), 1);
    EXPECT_EQ(ResultOf(1), Stored(1));
    EXPECT_EQ(ResultOf(2), Stored(10));
}

// Slot 2 is already at stage Read, so the reply's second value does not overwrite its 42.
TEST_F(Sd1Test, SlotsReadInThisCycleAreNotFilledAgain) {
    Configure(1, kSd1, port, 4, 1);
    Configure(2, kSd1, port, 4, 2);
    g_run.SlotState[2] = SlotStage::Read;
    g_run.Value[2] = 42.0;
    port.Reply("1; 2\r");
    EXPECT_EQ(Read(1, true), 1);
    EXPECT_EQ(g_run.Value[2].load(), 42.0);
}

// The reply holds only two values, so channel 3 is not filled. Slot 2's own read of the same short
// reply returns -3 and clears the slot.
TEST_F(Sd1Test, ValuesThatWereNotSentAreNotInvented) {
    Configure(1, kSd1, port, 4, 1);
    Configure(2, kSd1, port, 4, 3);
    GivePreviousResult(2);
    port.Reply("1.5;2\r").Reply("1.5;2\r");
    EXPECT_EQ(Read(1, true), 1);
    EXPECT_EQ(ResultOf(1), Stored(1.5));
    EXPECT_EQ(ResultOf(2), kPrevious);  // left for its own read
    EXPECT_EQ(Read(2, true), -3);
    EXPECT_EQ(ResultOf(2), kCleared);
}

// Per reply, the code returned for slot 1: "1;2" gives -3, an exponent gives -4, a reply without
// CR gives -1, and a line without numbers gives -3. Each time slot 1 is cleared and slot 2 keeps
// its earlier result.
TEST_F(Sd1Test, LineFailuresConcernOnlyTheSlotRead) {
    struct Case {
        const char* reply;
        int code;  // the reader's result
    };
    for (const Case& c :
         {Case{"1;2\r", -3}, Case{"1.5E3;2\r", -4}, Case{"1;2;3", -1}, Case{"abcde\r", -3}}) {
        SCOPED_TRACE(c.reply);
        Configure(1, kSd1, port, 4, 1);
        Configure(2, kSd1, port, 4, 2);
        GivePreviousResult(1);
        GivePreviousResult(2);
        port.Reply(c.reply);
        EXPECT_EQ(Read(1, true), c.code);
        EXPECT_EQ(ResultOf(1), kCleared);
        EXPECT_EQ(ResultOf(2), kPrevious);
    }
}

using PuListTest = ReaderTest;

// The first field is the value, times factor 2.0 with the offset ignored: 1.25 * 2.0 = 2.5. A last
// field of 1 gives result 2, 2 or 2.9 give 3, and 0 gives 1. A frame with one field "1" gives
// result 1 and stores 1 * 2.0 = 2.0.
TEST_F(PuListTest, SendFlagInTheLastField) {
    struct Case {
        const char* reply;
        int code;  // the reader's result
        double value;
    };
    for (const Case& c :
         {Case{"$PRI,+1.250,-0.500,1*3E\r", 2, 2.5}, Case{"$PRI,+1.250,-0.500,2*3E\r", 3, 2.5},
          Case{"$PRI,+1.250,-0.500,0*3E\r", 1, 2.5}, Case{"$PRI,+1.250,-0.500,2.9*3E\r", 3, 2.5},
          Case{"$PRI,1*3E\r", 1, 2.0}}) {
        SCOPED_TRACE(c.reply);
        // The state is reset each case, so the slot stored by the previous case is not skipped as
        // already read.
        ResetRunState();
        Configure(3, kPu, port, 2, 1, 2.0, 5.0);
        port.Reply(c.reply);
        EXPECT_EQ(Read(3, true), c.code);
        EXPECT_EQ(ResultOf(3), Stored(c.value));  // factor only, no offset
    }
}

// Slot 4, channel 2, takes the second field: -0.500 * 10.0 = -5.0.
TEST_F(PuListTest, FillsSiblingsByChannel) {
    Configure(3, kPu, port, 2, 1);
    Configure(4, kPu, port, 2, 2, 10.0);
    port.Reply("$PRI,+1.250,-0.500,0*4E\r");
    EXPECT_EQ(Read(3, true), 1);
    EXPECT_EQ(ResultOf(3), Stored(1.25));
    EXPECT_EQ(ResultOf(4), Stored(-5.0));
}

// The two characters after '*' here differ from those of the other frames, and the read still
// succeeds.
TEST_F(PuListTest, ChecksumNeverReadsAsAnError) {
    Configure(3, kPu, port, 2, 1);
    port.Reply("$PRI,+1.250,0*EE\r");
    EXPECT_EQ(Read(3, true), 1);
    EXPECT_EQ(ResultOf(3), Stored(1.25));
}

TEST_F(PuListTest, ErrorsAndShortFrames) {
    struct Case {
        const char* reply;
        int code;  // the reader's result
    };
    // An "ERR" field gives -4, a frame with no fields gives -3 and a frame without CR gives -1;
    // each clears the slot.
    for (const Case& c : {Case{"$PRI,ERR*00\r", -4}, Case{"$P*\r", -3}, Case{"$PRI,1.5", -1}}) {
        SCOPED_TRACE(c.reply);
        Configure(3, kPu, port, 2, 1);
        GivePreviousResult(3);
        port.Reply(c.reply);
        EXPECT_EQ(Read(3, true), c.code);
        EXPECT_EQ(ResultOf(3), kCleared);
    }
}

// A line the instrument sends by itself (its print key) raises a record, so
// it counts only when it has the instrument's form; the same bytes as the
// answer to a request keep their old reading.
using UnaskedListTest = ReaderTest;

TEST_F(UnaskedListTest, OnlyTheInstrumentsFormIsAReading) {
    struct Case {
        int type;
        // `code` is the result when the line arrives unasked, `askedCode` when the same bytes
        // answer a request.
        const char* line;  // for the display, its first byte is the probe's
        int code;          // the reader's result, sent by itself
        int askedCode;     // the result when the same line answers a request
        double value;      // slot 1's value when stored
    };
    for (const Case& c : {
             Case{kSd1, "1.5;2,5\r", 1, 1, 1.5},
             Case{kSd1, " -0.250 mm; +1.000 mm;\r", 1, 1, -0.25},
             Case{kSd1, "12.5\r", 1, 1, 12.5},
             Case{kSd1, "  7\xfa\xfa;1\r", -3, 1, 0},
             Case{kSd1, "1.5;2.\x01.5\r", -3, 1, 0},
             Case{kSd1, "1-2;3\r", -3, 1, 0},
             Case{kSd1, ";;;;\r", -3, 1, 0},
             Case{kPu, "$PRI,+1.250,-0.500,1*3E\r", 2, 2, 1.25},
             Case{kPu, "$PRI,1*3E\r", 1, 1, 1.0},
             Case{kPu, "$PRI,1.2\x93,1*3E\r", -3, 2, 0},
             Case{kPu, "$PRI,=1.25*3E\r", -3, 1, 0},
             Case{kIbrit, "DD1 +012.3456\r", 1, 1, 12.3456},
             Case{kIbrit,
                  "DD1 +012\xfa"
                  "3456\r",
                  -3, 1, 0},
             Case{kIbrit, "DD1 +01;2.3456\r", -3, 1, 0},
         }) {
        SCOPED_TRACE(c.line);
        ScriptedPort unasked;
        ResetRunState();
        // Both slots get the same serial number; the display fills a sibling only when the serial
        // numbers match (see LaterSlotsOfTheSameChannelGetTheirOwnOffset).
        g_run.SerialNo[1] = L"X";
        g_run.SerialNo[2] = L"X";
        Configure(1, c.type, unasked, 2, 1);
        Configure(2, c.type, unasked, 2, 1);
        GivePreviousResult(1);
        GivePreviousResult(2);
        unasked.Reply(c.line);
        EXPECT_EQ(Read(1, false), c.code);
        // An accepted unasked line fills both slots of the same channel. A rejected one clears
        // slot 1 and leaves slot 2 alone.
        if (c.code > 0) {
            EXPECT_EQ(ResultOf(1), Stored(c.value));
            EXPECT_EQ(ResultOf(2), Stored(c.value));
        } else {
            EXPECT_EQ(ResultOf(1), kCleared);
            EXPECT_EQ(ResultOf(2), kPrevious);
        }

        // As the answer to a request the same bytes read as they always did.
        ScriptedPort asked;
        ResetRunState();
        Configure(1, c.type, asked, 2, 1);
        // For the display, a requested read gets the line without its first byte, which the
        // unasked case's probe would have taken.
        asked.Reply(c.type == kIbrit ? c.line + 1 : c.line);
        EXPECT_EQ(Read(1, true), c.askedCode);
    }
}

using IbritDisplayTest = ReaderTest;

// The reader skips the channel 7 line and keeps reading until it finds the line for channel 1.
TEST_F(IbritDisplayTest, SkipsLinesOfOtherChannels) {
    Configure(2, kIbrit, port, 3, 1, 1.0, 0.0);
    port.Reply("D7 +099.0000\r").Reply("D1 +012.3456\r");
    EXPECT_EQ(Read(2, true), 1);
    EXPECT_EQ(ResultOf(2), Stored(12.3456));
}

// 12.3456 is stored in slot 2 as 12.3456 + 0.5 = 12.8456 and in slot 5 as 12.3456 * 2.0 - 1.0 =
// 23.6912, so display slots take their offset. Slot 1 comes earlier, slot 6 has another channel
// and slot 7 another serial number, so none of them is filled.
TEST_F(IbritDisplayTest, LaterSlotsOfTheSameChannelGetTheirOwnOffset) {
    ScriptedPort otherPort;
    g_run.SerialNo[1] = L"A17";
    g_run.SerialNo[2] = L"A17";
    g_run.SerialNo[5] = L"A17";
    g_run.SerialNo[6] = L"A17";
    g_run.SerialNo[7] = L"B01";
    Configure(1, kIbrit, port, 3, 1, 1.0, 50.0);  // earlier slot: read on its own turn
    Configure(2, kIbrit, port, 3, 1, 1.0, 0.5);
    Configure(5, kIbrit, port, 3, 1, 2.0, -1.0);
    Configure(6, kIbrit, port, 3, 2, 1.0, 0.0);  // other channel
    Configure(7, kIbrit, port, 3, 1, 1.0, 0.0);  // other serial number
    for (int s : {1, 6, 7}) GivePreviousResult(s);
    port.Reply("D1 +012.3456\r");

    EXPECT_EQ(Read(2, true), 1);
    EXPECT_EQ(ResultOf(2), Stored(12.8456));
    EXPECT_EQ(ResultOf(5), Stored(23.6912));
    for (int s : {1, 6, 7}) EXPECT_EQ(ResultOf(s), kPrevious) << s;
    // Slot 5 is done for this cycle without reading the port again.
    EXPECT_EQ(Read(5, true), 1);
    // The reply is 13 bytes and there were 13 reads in all: one read per byte, and slot 5's own
    // read added none.
    EXPECT_EQ(port.readCalls(), 13);
}

// An error display, an exponent or an unsigned number still returns 1. Slot 2 keeps 4.5 with the
// error flag set and moves to stage 2. Slot 3 on the same channel gets 0.0 with ready and error
// set.
TEST_F(IbritDisplayTest, ErrorOrCutReadingKeepsTheValueAndRaisesTheError) {
    for (const char* reply : {"D1 -E-----\r", "D1 +1.5e\r", "D1 1.25\r"}) {
        SCOPED_TRACE(reply);
        ResetRunState();
        g_run.SerialNo[2] = L"X";
        g_run.SerialNo[3] = L"X";
        Configure(2, kIbrit, port, 3, 1);
        Configure(3, kIbrit, port, 3, 1);
        GivePreviousResult(2, 4.5);
        port.Reply(reply);
        EXPECT_EQ(Read(2, true), 1);
        EXPECT_EQ(ResultOf(2), (SlotResult{4.5, true, true, 2}));
        EXPECT_EQ(ResultOf(3), (SlotResult{0.0, true, true, 2}));
    }
}

TEST_F(IbritDisplayTest, ShortLineIsMalformedAfterAPause) {
    Configure(2, kIbrit, port, 3, 1);
    GivePreviousResult(2);
    port.Reply("1\r");
    EXPECT_EQ(Read(2, true), -3);
    EXPECT_EQ(ResultOf(2), kCleared);
    // The fake clock advances only in Sleep, so this shows the reader paused for at least 500 ms.
    EXPECT_GE(clock.now, 500u);
}

TEST_F(IbritDisplayTest, TwelveSilentReadsInARowGiveUp) {
    Configure(2, kIbrit, port, 3, 1);
    GivePreviousResult(2);
    // Eleven silent reads are bridged; the count starts again with each byte.
    port.Silence(11).Reply("D").Silence(11).Reply("1 +012.3456\r");
    EXPECT_EQ(Read(2, true), 1);
    EXPECT_EQ(ResultOf(2), Stored(12.3456));

    // The port script continues from the first part, so reads are counted from here.
    ResetRunState();
    Configure(2, kIbrit, port, 3, 1);
    GivePreviousResult(2);
    const int readsBefore = port.readCalls();
    port.Reply("D1 +0");
    EXPECT_EQ(Read(2, true), -1);
    // Five reads for the five bytes, then twelve silent reads before it gives up. The slot is
    // cleared but still moves to stage 2.
    EXPECT_EQ(port.readCalls() - readsBefore, 5 + 12);
    EXPECT_EQ(ResultOf(2), (SlotResult{0.0, false, false, 2}));
}

TEST_F(IbritDisplayTest, ADisplayThatNeverAnswersItsChannelIsGivenUp) {
    Configure(2, kIbrit, port, 3, 1);
    // Only other-channel lines arrive; the reader gives up with -1 and leaves some of the 1000
    // replies unread.
    for (int i = 0; i < 1000; ++i) port.Reply("D7 +099.0000\r");
    EXPECT_EQ(Read(2, true), -1);
    EXPECT_GT(port.pending(), 0u);
}

TEST_F(IbritDisplayTest, PollingConsumesTheProbedByte) {
    Configure(2, kIbrit, port, 3, 1);
    GivePreviousResult(2);
    // With nothing to probe, polling returns -1 and leaves the earlier result.
    EXPECT_EQ(Read(2, false), -1);
    EXPECT_EQ(ResultOf(2), kPrevious);

    // The LF left behind the previous line's CR is what the probe takes.
    port.Reply("\nD1 +012.3456\r");
    EXPECT_EQ(Read(2, false), 1);
    EXPECT_EQ(ResultOf(2), Stored(12.3456));
}

TEST_F(IbritDisplayTest, NoPortLeavesTheSlotAlone) {
    Configure(2, kIbrit, port, 3, 1);
    ports().SlotPort[2] = nullptr;
    GivePreviousResult(2);
    // A slot without a port returns 0 and keeps its earlier result.
    EXPECT_EQ(Read(2, true), 0);
    EXPECT_EQ(ResultOf(2), kPrevious);
}

}  // namespace
}  // namespace karvelo::serial
