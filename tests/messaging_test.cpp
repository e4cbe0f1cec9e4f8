// Numbered message boxes, once per operation where they concern one.
#include "engine/Messaging/Messaging.h"
#include "test_support.h"

// Drives the numbered message boxes through a scripted host: a test queues the answers the boxes
// will get, calls PromtMsg, then counts the boxes and compares their text. What was already shown,
// and for which operation, is kept in module-wide state. SetUp therefore clears it after the
// engine's own set-up and TearDown clears it again before the engine's tear-down, so that no test
// starts with messages another one has used up.
class MessagingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        messaging_state_init();
    }
    void TearDown() override
    {
        messaging_state_init();
        EngineTest::TearDown();
    }
};

TEST_F(MessagingTest, TableRows)
{
    const auto& t = message_table();
    ASSERT_EQ(t.size(), 4u);
    const int codes[] = {1, 3, 4, 5};
    const bool per_op[] = {false, true, true, true};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].code, codes[i]);
        EXPECT_EQ(t[i].per_operation, per_op[i]);
        EXPECT_EQ(t[i].buttons, 0u);
        EXPECT_EQ(t[i].icon, 16u);
        EXPECT_EQ(t[i].options, 0u);
    }
    EXPECT_EQ(t[3].text, L"Tool plane: Not possible to align aggregate head to tool plane.\nPlease modify the operation.");
}

TEST_F(MessagingTest, PerOperationMessageShownOncePerOperation)
{
    // Each pair is an operation id and its zero-based position in the host's list. Id 102 sits at
    // position 1, which the caption below shows as "Operation 2".
    host_.op_positions = {{101, 0}, {102, 1}};
    Messaging::SetCurrentOperation(102);
    EXPECT_EQ(Messaging::CurrentOperation(), 1);

    for (int id : {3, 4, 5}) {
        host_.box_answers.push_back(host::IDOK);
        EXPECT_TRUE(Messaging::PromtMsg(id)) << id;    // error icon with OK: always stop
        EXPECT_FALSE(Messaging::PromtMsg(id)) << id;   // second call: no box
    }
    ASSERT_EQ(host_.count("message_box"), 3);
    EXPECT_EQ(host_.calls.back().text,
              L"KMV for Mastercam - ID 5 - Operation 2\n|Tool plane: Not possible to align aggregate head to tool "
              L"plane.\nPlease modify the operation.");

    // Another operation shows it again.
    Messaging::SetCurrentOperation(101);
    // Message 5 was already shown for operation 102, so a fourth box proves that the memory is
    // kept by operation and message together.
    host_.box_answers.push_back(host::IDOK);
    EXPECT_TRUE(Messaging::PromtMsg(5));
    EXPECT_EQ(host_.count("message_box"), 4);
    EXPECT_TRUE(host_.unexpected.empty());
}

TEST_F(MessagingTest, GeneralMessageShownEveryTime)
{
    host_.op_positions = {{7, 3}};
    Messaging::SetCurrentOperation(7);
    for (int i = 0; i < 3; ++i) {
        host_.box_answers.push_back(host::IDOK);
        EXPECT_TRUE(Messaging::PromtMsg(1));
    }
    EXPECT_EQ(host_.count("message_box"), 3);
    // The 25 characters end with the bar right after the id, so the caption names no operation
    // although one is current.
    EXPECT_EQ(host_.calls.back().text.substr(0, 25), L"KMV for Mastercam - ID 1|");
}

TEST_F(MessagingTest, WithoutOperationNoCaptionAndNoMemory)
{
    // No current operation: a per-operation message shows every time, unnamed.
    for (int i = 0; i < 2; ++i) {
        host_.box_answers.push_back(host::IDOK);
        EXPECT_TRUE(Messaging::PromtMsg(4));
    }
    EXPECT_EQ(host_.count("message_box"), 2);
    EXPECT_EQ(host_.calls.back().text.substr(0, 25), L"KMV for Mastercam - ID 4|");
}

TEST_F(MessagingTest, UnknownAndUndefinedIdsAreLogged)
{
    EXPECT_FALSE(Messaging::PromtMsg(0));
    EXPECT_FALSE(Messaging::PromtMsg(2));
    EXPECT_FALSE(Messaging::PromtMsg(99));
    EXPECT_EQ(host_.count("message_box"), 0);
    // Id 0 has a log text of its own, while 2 and 99 are simply missing from the table and are
    // logged with their number.
    EXPECT_EQ(log_text(), "Undefined_ID\r\nUnknown message id 2\r\nUnknown message id 99\r\n");
}

TEST_F(MessagingTest, UnknownOperationKeepsTheCurrentOne)
{
    host_.op_positions = {{10, 4}};
    Messaging::SetCurrentOperation(10);
    Messaging::SetCurrentOperation(11);   // the host's list does not hold it
    EXPECT_EQ(Messaging::CurrentOperation(), 4);
    // Both calls ask the host. The second finds nothing and leaves position 4 in place.
    EXPECT_EQ(host_.count("IndexByID"), 2);
}

TEST_F(MessagingTest, BoxIsTopmostWithoutOwner)
{
    struct StyleHost : host::ScriptedHost {
        unsigned style = 0;
        int message_box(const std::wstring& t, const std::wstring& c, unsigned s) override
        {
            style = s;
            return ScriptedHost::message_box(t, c, s);
        }
    } h;
    host::install(&h);
    h.box_answers.push_back(host::IDOK);
    Messaging::PromtMsg(1);
    // 0x10 is the table's icon value 16; the rest is MB_TOPMOST (0x40000) plus MB_SETFOREGROUND
    // (0x10000).
    EXPECT_EQ(h.style, 0x50010u);
    // The local host dies at the end of this test, so the fixture's host must be back before
    // TearDown runs.
    host::install(&host_);
}
