// The plant server end of forwarding, against a real PostgreSQL server: the
// tables appear on first contact, a batch arrives whole and exactly as the
// journal holds it, sending it again changes nothing, and a server that is
// down or refuses the bench says so and is reached again later.

#include "export/plant_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/forwarder.h"
#include "support/pgbouncer.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace karvelo::exports {
namespace {

using karvelo::testing::PostgresServer;

JournalRecord Record(const std::string& idText, int slots) {
    JournalRecord r;
    r.id = NewRecordId();
    r.station = "bench-3";
    r.configSet = 2;
    r.utc = "2026-12-11T07:05:03Z";
    r.localDate = "11.12.2026";
    r.localTime = "08:05:03";
    r.idText = idText;
    for (int s = 1; s <= slots; ++s) {
        r.slots.push_back({s, "Sylvac", "slot " + std::to_string(s), 0.1 * s, "0.100", ""});
    }
    return r;
}

std::unique_ptr<PostgresServer> StartServer() {
    std::string problem;
    auto server = PostgresServer::Start(problem);
    if (!server) ADD_FAILURE() << "no PostgreSQL server: " << problem;
    return server;
}

std::string Count(const PostgresServer& server, const char* table) {
    const auto rows = server.Query(std::string("SELECT count(*) FROM ") + table);
    return rows.empty() ? std::string() : rows.front();
}

TEST(PlantServer, FirstContactMakesTheTablesAndTheRecordsArriveAsJournaled) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    JournalRecord odd = Record("LOT-7'; DROP TABLE karvelo_records; --", 0);
    odd.station =
        "Pr\xc3\xbc"
        "fplatz 3";
    odd.slots.push_back({1, "Sylvac", "Bohrung \xc3\x98 5", 0.1 + 0.2, "0.300", ""});
    odd.slots.push_back({4, "SD1", "Wall", std::nullopt, "", "unavailable"});
    odd.slots.push_back({10, "TEXT input", "Inspector", std::nullopt, "M\xc3\xbcller; \"A\"", ""});
    const std::vector<JournalRecord> batch = {Record("LOT-1", 2), odd};

    PlantServer server(db->ConnectionString());
    std::string problem;
    ASSERT_TRUE(server.Send(batch, problem)) << problem;

    EXPECT_EQ(db->Query("SELECT id, station, config_set, taken_utc AT TIME ZONE 'UTC',"
                        " local_date, local_time, id_text FROM karvelo_records"
                        " WHERE id_text <> 'LOT-1'"),
              std::vector<std::string>{
                  odd.id + "|Pr\xc3\xbc"
                           "fplatz 3|2|2026-12-11 07:05:03|"
                           "11.12.2026|08:05:03|LOT-7'; DROP TABLE karvelo_records; --"});
    // The value read back is the very double the station measured; a failed
    // reading is NULL with its status word.
    EXPECT_EQ(db->Query("SELECT slot, type_name, title, value = 0.1::float8 + 0.2::float8,"
                        " value IS NULL, text, status FROM karvelo_slots WHERE record_id = '" +
                        odd.id + "' ORDER BY slot"),
              (std::vector<std::string>{"1|Sylvac|Bohrung \xc3\x98 5|t|f|0.300|",
                                        "4|SD1|Wall||t||unavailable",
                                        "10|TEXT input|Inspector||t|M\xc3\xbcller; \"A\"|"}));
    EXPECT_EQ(Count(*db, "karvelo_slots"), "5");
}

TEST(PlantServer, RecordsSentAgainAreKeptOnceAndNewOnesBesideThemArrive) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    PlantServer server(db->ConnectionString());
    const std::vector<JournalRecord> first = {Record("a", 3), Record("b", 3)};
    std::string problem;
    ASSERT_TRUE(server.Send(first, problem)) << problem;
    // The answer to the COMMIT was lost: the same batch comes again, now with
    // a record taken since.
    std::vector<JournalRecord> again = first;
    again.push_back(Record("c", 3));
    ASSERT_TRUE(server.Send(again, problem)) << problem;
    EXPECT_EQ(db->Query("SELECT id_text FROM karvelo_records ORDER BY id_text"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Count(*db, "karvelo_slots"), "9");
}

TEST(PlantServer, ABatchBeyondOneStatementsParametersArrivesWhole) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    // 1000 records of ten slots: 70 000 slot values, more than one statement
    // may carry.
    std::vector<JournalRecord> batch;
    for (int i = 0; i < 1000; ++i) batch.push_back(Record("part-" + std::to_string(i), 10));
    PlantServer server(db->ConnectionString());
    std::string problem;
    ASSERT_TRUE(server.Send(batch, problem)) << problem;
    EXPECT_EQ(Count(*db, "karvelo_records"), "1000");
    EXPECT_EQ(Count(*db, "karvelo_slots"), "10000");
}

TEST(PlantServer, AServerThatWentDownFailsTheBatchAndTakesItWhenBack) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    PlantServer server(db->ConnectionString());
    std::string problem;
    ASSERT_TRUE(server.Send({Record("before", 1)}, problem)) << problem;

    ASSERT_TRUE(db->Stop());
    const std::vector<JournalRecord> batch = {Record("during", 1)};
    EXPECT_FALSE(server.Send(batch, problem));
    EXPECT_EQ(problem.rfind("cannot forward records to bench@127.0.0.1:" +
                                std::to_string(db->port()) + "/plant: ",
                            0),
              0u)
        << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;

    ASSERT_TRUE(db->Restart());
    ASSERT_TRUE(server.Send(batch, problem)) << problem;
    // A restart between two batches: the connection kept since the last one
    // is dead, and the batch goes at once on a new one.
    ASSERT_TRUE(db->Restart());
    ASSERT_TRUE(server.Send({Record("after", 1)}, problem)) << problem;
    EXPECT_EQ(db->Query("SELECT id_text FROM karvelo_records ORDER BY id_text"),
              (std::vector<std::string>{"after", "before", "during"}));
}

TEST(PlantServer, ARoleThatMayOnlyInsertForwardsIntoTablesMadeForIt) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    std::string problem;
    {
        PlantServer owner(db->ConnectionString());
        ASSERT_TRUE(owner.Send({Record("made", 1)}, problem)) << problem;
    }
    // How a plant usually runs it: the benches' role creates nothing.
    db->Query(
        "CREATE ROLE writer LOGIN PASSWORD 'writer-secret';"
        "GRANT USAGE ON SCHEMA public TO writer;"
        "GRANT INSERT ON karvelo_records, karvelo_slots TO writer");
    PlantServer writer("host=127.0.0.1 port=" + std::to_string(db->port()) +
                       " dbname=plant user=writer password=writer-secret");
    ASSERT_TRUE(writer.Send({Record("inserted", 2)}, problem)) << problem;
    EXPECT_EQ(db->Query("SELECT id_text FROM karvelo_records ORDER BY id_text"),
              (std::vector<std::string>{"inserted", "made"}));
}

// The tables as a bench made them on its first contact before verdicts.
constexpr const char* kTablesWithoutVerdict =
    "CREATE TABLE karvelo_records(id uuid PRIMARY KEY, station text NOT NULL,"
    " config_set integer, taken_utc timestamptz NOT NULL, local_date text, local_time text,"
    " id_text text, received timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE karvelo_slots(record_id uuid NOT NULL REFERENCES karvelo_records(id),"
    " slot smallint NOT NULL, type_name text, title text, value double precision, text text,"
    " status text, PRIMARY KEY(record_id, slot));"
    "ALTER TABLE karvelo_records OWNER TO bench;"
    "ALTER TABLE karvelo_slots OWNER TO bench";

JournalRecord Judged(const std::string& idText) {
    JournalRecord r = Record(idText, 0);
    r.verdict = "NOK: 1";
    r.slots.push_back({1, "Sylvac", "Height", 13.0, "13.000", "", 12.0, 12.8, false});
    r.slots.push_back({2, "Sylvac", "Width", 4.0, "4.000", "", std::nullopt, 4.5, true});
    r.slots.push_back(
        {3, "Sylvac", "Depth", 1.0, "1.000", "", std::nullopt, std::nullopt, std::nullopt});
    return r;
}

const std::vector<std::string> kJudgedRows = {"1|12|12.8|f", "2||4.5|t", "3|||"};

TEST(PlantServer, VerdictAndLimitsArriveInTablesMadeNowOrAlteredOnFirstContact) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "tables from before verdicts" : "no tables yet");
        auto db = StartServer();
        ASSERT_TRUE(db);
        if (old) {
            db->Query(kTablesWithoutVerdict);
            db->Query(
                "INSERT INTO karvelo_records(id, station, taken_utc, id_text) VALUES"
                " ('0190b3c4-0000-7000-8000-000000000001', 'bench-1', now(), 'earlier')");
        }
        PlantServer server(db->ConnectionString());
        std::string problem;
        ::testing::internal::CaptureStderr();
        const bool sent = server.Send({Judged("judged"), Record("unjudged", 1)}, problem);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(sent) << problem;
        EXPECT_EQ(db->Query("SELECT id_text, verdict IS NULL, verdict FROM karvelo_records"
                            " ORDER BY id_text"),
                  (old ? std::vector<std::string>{"earlier|t|", "judged|f|NOK: 1", "unjudged|t|"}
                       : std::vector<std::string>{"judged|f|NOK: 1", "unjudged|t|"}));
        EXPECT_EQ(db->Query("SELECT slot, lower, upper, in_tolerance FROM karvelo_slots s JOIN"
                            " karvelo_records r ON r.id = s.record_id WHERE r.id_text = 'judged'"
                            " ORDER BY slot"),
                  kJudgedRows);
    }
}

TEST(PlantServer, ARoleThatMayNotAlterOldTablesForwardsWithoutVerdictAndSaysSoOnce) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    db->Query(kTablesWithoutVerdict);
    db->Query(
        "CREATE ROLE writer LOGIN PASSWORD 'writer-secret';"
        "GRANT USAGE ON SCHEMA public TO writer;"
        "GRANT INSERT ON karvelo_records, karvelo_slots TO writer");
    PlantServer writer("host=127.0.0.1 port=" + std::to_string(db->port()) +
                       " dbname=plant user=writer password=writer-secret");
    std::string problem;
    ::testing::internal::CaptureStderr();
    const bool first = writer.Send({Judged("first")}, problem);
    // A new connection (the server restarted) finds the same tables.
    const bool restarted = db->Restart();
    const bool second = writer.Send({Judged("second")}, problem);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first && restarted && second) << problem;
    EXPECT_EQ(db->Query("SELECT id_text FROM karvelo_records ORDER BY id_text"),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(db->Query("SELECT count(*) FROM karvelo_slots"), std::vector<std::string>{"6"});
    EXPECT_EQ(db->Query("SELECT count(*) FROM pg_attribute WHERE attrelid ="
                        " 'karvelo_records'::regclass AND attname = 'verdict'"),
              std::vector<std::string>{"0"});
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("writer@127.0.0.1"), std::string::npos) << said;
    EXPECT_NE(said.find("forwarded without them"), std::string::npos) << said;
}

// A plant past a hundred benches puts PgBouncer in transaction mode in front
// of the server: consecutive transactions of one bench may run on different
// server connections, and one server connection serves several benches. Here
// three benches share a single one; nothing of a session may carry over.
TEST(PlantServer, BenchesShareOneServerConnectionThroughAPoolInTransactionMode) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    std::string problem;
    auto pool = karvelo::testing::PgBouncer::Start(*db, 1, problem);
    ASSERT_TRUE(pool) << problem;
    std::vector<std::unique_ptr<PlantServer>> benches;
    for (int b = 0; b < 3; ++b) {
        benches.push_back(std::make_unique<PlantServer>(pool->ConnectionString()));
    }
    int sent = 0;
    for (int round = 0; round < 4; ++round) {
        for (std::size_t b = 0; b < benches.size(); ++b) {
            SCOPED_TRACE("bench " + std::to_string(b) + ", round " + std::to_string(round));
            const std::vector<JournalRecord> batch = {Record("LOT-" + std::to_string(sent), 2),
                                                      Record("LOT-" + std::to_string(sent + 1), 3)};
            ASSERT_TRUE(benches[b]->Send(batch, problem)) << problem;
            sent += 2;
        }
    }
    EXPECT_EQ(Count(*db, "karvelo_records"), std::to_string(sent));
    EXPECT_EQ(Count(*db, "karvelo_slots"), std::to_string(sent / 2 * 5));
    // All of it through the pool's single connection.
    EXPECT_EQ(db->Query("SELECT count(*) FROM pg_stat_activity WHERE usename = 'bench'"),
              std::vector<std::string>{"1"});
}

// A bench that records rarely holds no connection between its records.
TEST(PlantServer, AForwarderLetsGoOfAnUnusedConnection) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    karvelo::testing::TempDir dir;
    const std::string path = dir.file("records.sqlite");
    std::string problem;
    auto journal = RecordJournal::Open(path, false, problem);
    ASSERT_NE(journal, nullptr) << problem;
    ASSERT_TRUE(journal->Append(Record("LOT-1", 1), problem)) << problem;
    RetryPauses pauses;
    pauses.closeIdle = std::chrono::milliseconds(500);
    std::mutex lock;
    std::condition_variable changed;
    ForwardingStatus last{-1, ""};
    JournalForwarder forwarder(
        path, std::make_unique<PlantServer>(db->ConnectionString()),
        [&](const ForwardingStatus& status) {
            std::lock_guard<std::mutex> hold(lock);
            last = status;
            changed.notify_all();
        },
        pauses);
    const auto allSent = [&] {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30),
                                [&] { return last.waiting == 0 && last.problem.empty(); });
    };
    const auto waitFor = [&](const std::string& sql, const std::string& value) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (db->Query(sql) == std::vector<std::string>{value}) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const std::string held =
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'karvelo'";
    ASSERT_TRUE(allSent());
    ASSERT_EQ(Count(*db, "karvelo_records"), "1");
    EXPECT_TRUE(waitFor(held, "0")) << "the connection is still held";
    // The next record connects again.
    ASSERT_TRUE(journal->Append(Record("LOT-2", 1), problem)) << problem;
    forwarder.Wake();
    EXPECT_TRUE(waitFor("SELECT count(*) FROM karvelo_records", "2"));
}

struct RefusalCase {
    const char* name;
    bool wrongPassword;  // else an unknown host
    const char* says;
};

class PlantServerRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PlantServerRefusal, SaysWhyInOneLineAndSendsNothing) {
    auto db = StartServer();
    ASSERT_TRUE(db);
    const RefusalCase& c = GetParam();
    const std::string url =
        c.wrongPassword
            ? db->ConnectionString("not-the-secret")
            : "postgresql://bench:bench-secret@nosuchhost.invalid/plant?connect_timeout=5";
    PlantServer server(url);
    std::string problem;
    EXPECT_FALSE(server.Send({Record("LOT-1", 1)}, problem));
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_EQ(problem.find("bench-secret"), std::string::npos) << problem;
    EXPECT_EQ(db->Query("SELECT to_regclass('karvelo_records') IS NULL"),
              std::vector<std::string>{"t"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantServerRefusal,
    ::testing::Values(RefusalCase{"WrongPassword", true, "password authentication failed"},
                      RefusalCase{"UnknownHost", false, "could not translate host name"}),
    [](const ::testing::TestParamInfo<RefusalCase>& c) { return c.param.name; });

struct NameCase {
    const char* connection;
    const char* name;
};

TEST(PlantServerName, NamesTheServerNeverThePassword) {
    const NameCase cases[] = {
        {"host=plant-db port=5433 dbname=quality user=bench password=s3cret",
         "bench@plant-db:5433/quality"},
        {"postgresql://bench:s3cret@plant-db.example:5432/quality?sslmode=require",
         "bench@plant-db.example:5432/quality"},
        {"dbname=quality", "localhost/quality"},
        {"hostaddr=10.0.0.5 user=bench password=s3cret", "bench@10.0.0.5"},
        {"host=plant-db password='unterminated", "(unreadable connection string)"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(PlantServerName(c.connection), c.name) << c.connection;
    }
}

// A connection string libpq cannot read: the operator learns after which key
// it goes wrong, and nobody sees any part of the password, not even through
// a failed connection.
TEST(ConnectionString, AFaultIsNamedByItsKeyNeverByTheText) {
    struct Case {
        const char* connection;
        const char* says;  // nullptr: readable
    };
    const Case cases[] = {
        {"host=plant-db user=bench password='ace'quote'", "follows its key password"},
        {"host=plant-db password='ace\\'quote",
         "the value of its key password has no closing quote"},
        {"ace'quote host=plant-db", "does not begin with a key=value pair"},
        {"postgresql://bench:ace%zzquote@plant-db/quality", "not a valid postgresql:// address"},
        {"host=plant-db user=bench password='ace quote'", nullptr},
        {"postgresql://bench:acequote@plant-db/quality", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        const std::string problem = ConnectionStringProblem(c.connection);
        if (c.says == nullptr) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        EXPECT_EQ(problem.find("ace"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("quote'"), std::string::npos) << problem;
        PlantServer server(c.connection);
        std::string said;
        EXPECT_FALSE(server.Send({Record("LOT-1", 1)}, said));
        EXPECT_EQ(said.find("ace"), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST(ConnectionString, KnowsWhetherItHoldsAPassword) {
    EXPECT_TRUE(ConnectionHasPassword("host=plant-db password=s3cret"));
    EXPECT_TRUE(ConnectionHasPassword("postgresql://bench:s3cret@plant-db/quality"));
    EXPECT_FALSE(ConnectionHasPassword("host=plant-db user=bench"));
    EXPECT_FALSE(ConnectionHasPassword("postgresql://bench@plant-db/quality"));
}

}  // namespace
}  // namespace karvelo::exports
