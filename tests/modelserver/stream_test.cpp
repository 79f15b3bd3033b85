// Large trees are streamed: the packet is written as its rows are read, in
// chunks, gzip-compressed on the way when asked. These cases check, on both
// databases, that a streamed tree is the whole tree in its order (every row
// under its own parent, every list in the layout's order, nothing lost or
// repeated), that the client reads it as it reads a packet sent whole, and
// that a stream broken after its first bytes never passes for a whole tree.
#include "testserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <httplib.h>

#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zt;

namespace {

const std::string kTree = "/datasnap/db/0/providers/dspUsuario/fetch";

json treeParams(const std::string& user) {
    return {{"params", {{{"name", "ID_USUARIO"}, {"kind", "text"}, {"value", user}}}}};
}

void run(QSqlDatabase db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
    for (const QVariant& v : values) q.addBindValue(v);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
}

// A tree written behind the server's back, with what makes ordering and
// nesting go wrong: plots sharing a name or differing only in case and
// accents, names and dates left empty, equal dates, plots without sowings
// and sowings without irrigations, and a second branch (rain gauges).
// Returns the number of irrigations.
int writeTree(TestServer& server, const std::string& user, int irrigationsPerSowing) {
    QSqlDatabase db = server.sql();
    db.transaction();
    const QVariant none = QVariant(QMetaType::fromType<QString>());
    const std::vector<QVariant> names = {"Norte", "norte", "Ñandú", "Álamo", "Norte", none,
                                         "",      "a",     "B",     "Zeta",  "Norte", "b"};
    int irrigations = 0;
    for (std::size_t p = 0; p < names.size(); ++p) {
        const std::string plot = guid();
        run(db, "INSERT INTO parcela (ID_PARCELA, NOMBRE, ID_USUARIO) VALUES (?, ?, ?)",
            {QString::fromStdString(plot), names[p], QString::fromStdString(user)});
        for (std::size_t s = 0; s < p % 4; ++s) {
            const std::string sowing = guid();
            const QVariant date =
                s == 1 ? none : QVariant("2024-0" + QString::number(2 + s % 2) + "-15T00:00:00");
            run(db,
                "INSERT INTO siembra (ID_SIEMBRA, ID_PARCELA, FECHA, NOMBRE) VALUES (?, ?, " +
                    QString(server.sql().driverName() == "QPSQL" ? "CAST(? AS TIMESTAMP)" : "?") +
                    ", ?)",
                {QString::fromStdString(sowing), QString::fromStdString(plot), date,
                 QString("Siembra %1").arg(s)});
            const int count = s == 2 ? 0 : irrigationsPerSowing;
            for (int i = 0; i < count; ++i) {
                const QVariant ini = i % 17 == 0
                                         ? none
                                         : QVariant(QDateTime(QDate(2024, 3, 1), QTime(6, 30))
                                                        .addDays(i / 3)
                                                        .toString(Qt::ISODate));
                run(db,
                    "INSERT INTO riego (ID_RIEGO, ID_SIEMBRA, INI, HORAS, NOTAS) VALUES (?, ?, " +
                        QString(server.sql().driverName() == "QPSQL" ? "CAST(? AS TIMESTAMP)"
                                                                     : "?") +
                        ", ?, ?)",
                    {QString::fromStdString(guid()), QString::fromStdString(sowing), ini, 1.5 * i,
                     QString("Riego \"%1\" — ñ").arg(i)});
                ++irrigations;
            }
        }
    }
    for (int g = 0; g < 3; ++g) {
        const std::string gauge = guid();
        run(db, "INSERT INTO pluviometro (ID_PLUVIOMETRO, NOMBRE, ID_USUARIO) VALUES (?, ?, ?)",
            {QString::fromStdString(gauge), g == 2 ? QVariant("Pluvio") : QVariant("pluvio"),
             QString::fromStdString(user)});
        for (int r = 0; r < 150; ++r)
            run(db,
                "INSERT INTO lluvia (ID_LLUVIA, ID_PLUVIOMETRO, FECHA, PP) VALUES (?, ?, " +
                    QString(server.sql().driverName() == "QPSQL" ? "CAST(? AS TIMESTAMP)" : "?") +
                    ", ?)",
                {QString::fromStdString(guid()), QString::fromStdString(gauge),
                 QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addDays(r % 40).toString(Qt::ISODate),
                 r * 0.5});
    }
    db.commit();
    return irrigations;
}

// Compares as the layouts order: nulls first, texts by code points (UTF-8
// bytes sort alike), then numbers.
bool before(const json& a, const json& b) {
    if (a.is_null() || b.is_null()) return a.is_null() && !b.is_null();
    if (a.is_string()) return a.get<std::string>() < b.get<std::string>();
    return a.get<double>() < b.get<double>();
}

// Every list of the tree in its layout's order (`order`: field names per
// nested field name), and every row's children gathered as child -> parent.
void walk(const json& fields, const json& rows, const std::string& list,
          const std::map<std::string, std::vector<std::string>>& order, const std::string& parent,
          std::map<std::string, std::map<std::string, std::string>>& parentOf, int& misordered) {
    const std::vector<std::string>& terms = order.at(list);
    std::vector<int> at;
    for (const std::string& t : terms) at.push_back(fieldIndex(fields, t));
    const int key = at.back();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const json& row = rows[r];
        if (!parent.empty()) parentOf[list][row[key].get<std::string>()] = parent;
        if (r > 0) {
            for (int i : at) {
                if (before(row[i], rows[r - 1][i])) {
                    ++misordered;
                    break;
                }
                if (before(rows[r - 1][i], row[i])) break;
            }
        }
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (fields[f].at("kind") == "nested")
                walk(fields[f]["fields"], row[f], fields[f]["name"], order,
                     row[key].get<std::string>(), parentOf, misordered);
    }
}

std::map<std::string, std::string> parentsInDatabase(TestServer& server, const std::string& sql) {
    std::map<std::string, std::string> out;
    QSqlQuery q(server.sql());
    EXPECT_TRUE(q.exec(QString::fromStdString(sql))) << q.lastError().text().toStdString();
    while (q.next()) out[q.value(0).toString().toStdString()] = q.value(1).toString().toStdString();
    return out;
}

int connectSmall(int port);
bool readSome(int fd, std::string& in, std::size_t want, int seconds);

struct Case {
    const char* name;
    Backend backend;
};

class StreamedTree : public ::testing::TestWithParam<Case> {
  protected:
    static void TearDownTestSuite() { servers.clear(); }
    static SuiteServers servers;
};
SuiteServers StreamedTree::servers;

// A tree far larger than one piece comes chunked; read by the client (gzip)
// and by a caller that asks for no compression it is the same text, holds
// every row of the database under its own parent, and every list is in its
// layout's order. A small tree still comes whole, its length announced.
TEST_P(StreamedTree, IsTheWholeTreeInItsOrder) {
    ServerOptions o;
    o.backend = GetParam().backend;
    TestServer& server = servers.get(o);
    const std::string user = server.addUser("ARBOL", "clave del arbol");
    const int irrigations = writeTree(server, user, 300);
    ASSERT_GT(irrigations, 3000);

    Client c(server.port());
    ASSERT_EQ(c.login("ARBOL", "clave del arbol")["rows"].size(), 1u);
    const std::string token = c.connection.sessionToken().toStdString();
    const json viaClient = c.tree();

    httplib::Client plain("127.0.0.1", server.port());
    plain.set_read_timeout(120, 0);
    auto res = plain.Post(kTree, {{"Authorization", "Bearer " + token}}, treeParams(user).dump(),
                          "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(res->has_header("Content-Length"));
    EXPECT_GT(res->body.size(), 512u * 1024) << "larger than the pieces it is written in";
    EXPECT_TRUE(json::parse(res->body) == viaClient) << "the client reads the same tree";

    const std::map<std::string, std::vector<std::string>> order = {
        {"rows", {"ID_USUARIO"}},
        {"dtsParcelas", {"NOMBRE", "ID_PARCELA"}},
        {"dtsSiembras", {"FECHA", "ID_SIEMBRA"}},
        {"dtsRiegos", {"INI", "ID_RIEGO"}},
        {"dtsPluviometros", {"NOMBRE", "ID_PLUVIOMETRO"}},
        {"dtsLluvias", {"FECHA", "ID_LLUVIA"}},
    };
    std::map<std::string, std::map<std::string, std::string>> parentOf;
    int misordered = 0;
    walk(viaClient.at("fields"), viaClient.at("rows"), "rows", order, "", parentOf, misordered);
    EXPECT_EQ(misordered, 0);
    const std::string u = "'" + user + "'";
    const std::map<std::string, std::string> expected[] = {
        parentsInDatabase(server,
                          "SELECT ID_PARCELA, ID_USUARIO FROM parcela WHERE ID_USUARIO = " + u),
        parentsInDatabase(server,
                          "SELECT s.ID_SIEMBRA, s.ID_PARCELA FROM siembra s JOIN parcela p ON "
                          "p.ID_PARCELA = s.ID_PARCELA WHERE p.ID_USUARIO = " +
                              u),
        parentsInDatabase(server,
                          "SELECT r.ID_RIEGO, r.ID_SIEMBRA FROM riego r JOIN siembra s ON "
                          "s.ID_SIEMBRA = r.ID_SIEMBRA JOIN parcela p ON p.ID_PARCELA = "
                          "s.ID_PARCELA WHERE p.ID_USUARIO = " +
                              u),
        parentsInDatabase(server,
                          "SELECT l.ID_LLUVIA, l.ID_PLUVIOMETRO FROM lluvia l JOIN pluviometro g "
                          "ON g.ID_PLUVIOMETRO = l.ID_PLUVIOMETRO WHERE g.ID_USUARIO = " +
                              u),
    };
    EXPECT_TRUE(parentOf["dtsParcelas"] == expected[0]);
    EXPECT_TRUE(parentOf["dtsSiembras"] == expected[1]);
    EXPECT_EQ(parentOf["dtsRiegos"].size(), static_cast<std::size_t>(irrigations));
    EXPECT_TRUE(parentOf["dtsRiegos"] == expected[2]) << "every irrigation under its own sowing";
    EXPECT_TRUE(parentOf["dtsLluvias"] == expected[3]);

    // HTTP/1.0 knows no chunks: that caller gets the same tree whole.
    {
        const int fd = connectSmall(server.port());
        ASSERT_GE(fd, 0);
        const std::string body = treeParams(user).dump();
        const std::string request =
            "POST " + kTree + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string in;
        EXPECT_TRUE(readSome(fd, in, std::string::npos, 120));
        close(fd);
        const std::size_t end = in.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string head = in.substr(0, end);
        EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(in.size() - end - 4)),
                  std::string::npos)
            << head;
        EXPECT_EQ(in.substr(end + 4), res->body);
    }

    // A small tree goes whole.
    auto small = plain.Post("/datasnap/db/0/providers/dspCultivo/fetch", "{}", "application/json");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    EXPECT_TRUE(small->has_header("Content-Length"));
    EXPECT_FALSE(small->has_header("Transfer-Encoding"));
}

INSTANTIATE_TEST_SUITE_P(Backends, StreamedTree,
                         ::testing::Values(Case{"sqlite", Backend::Sqlite},
                                           Case{"postgres", Backend::Postgres}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a stream broken in the middle ---------------------------------------------------------

// A small window, so the server soon waits for the reader.
int connectSmall(int port) {
    return connectLoopback(port, 4096);
}

// Reads until `want` bytes are in, the peer closes, or `seconds` pass; true when it closed.
bool readSome(int fd, std::string& in, std::size_t want, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    while (in.size() < want && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return true;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return false;
}

// The database goes away while a large tree is on its way (the reader is
// slow, so the server is still reading rows): the answer began as a 200 and
// cannot become an error, so the stream is cut. The last chunk never comes,
// the text is not a whole JSON document, the connection is closed, the log
// says why, and the next fetch (on a new database connection) is whole.
TEST(CutStream, ADatabaseLostMidwayCutsTheStreamWithoutItsLastChunk) {
    ServerOptions o;
    o.backend = Backend::Postgres;
    TestServer server(o);
    server.start();
    const std::string user = server.addUser("CORTE", "clave del corte");
    Client c(server.port());
    c.login("CORTE", "clave del corte");
    // Rows many times what the sockets between server and reader can hold.
    const std::string plot = guid(), sowing = guid();
    run(server.sql(), "INSERT INTO parcela (ID_PARCELA, NOMBRE, ID_USUARIO) VALUES (?, ?, ?)",
        {QString::fromStdString(plot), "Grande", QString::fromStdString(user)});
    run(server.sql(), "INSERT INTO siembra (ID_SIEMBRA, ID_PARCELA, FECHA) VALUES (?, ?, NULL)",
        {QString::fromStdString(sowing), QString::fromStdString(plot)});
    run(server.sql(),
        "INSERT INTO riego (ID_RIEGO, ID_SIEMBRA, INI, HORAS, NOTAS) SELECT '{' || "
        "upper(md5(g::text)) || '}', ?, TIMESTAMP '2024-03-01 06:30' + g * INTERVAL '1 hour', "
        "g, repeat('x', 200) FROM generate_series(1, 80000) g",
        {QString::fromStdString(sowing)});

    const int fd = connectSmall(server.port());
    ASSERT_GE(fd, 0);
    const std::string body = treeParams(user).dump();
    const std::string request =
        "POST " + kTree + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
        c.connection.sessionToken().toStdString() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string in;
    ASSERT_FALSE(readSome(fd, in, 64 * 1024, 60));
    ASSERT_EQ(in.substr(0, 12), "HTTP/1.1 200");
    ASSERT_NE(in.find("Transfer-Encoding: chunked"), std::string::npos);
    // The server fills the sockets and waits; meanwhile its database connections end.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run(server.sql(),
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
        "current_database() AND pid <> pg_backend_pid()");
    EXPECT_TRUE(readSome(fd, in, std::string::npos, 120)) << "the server closes the connection";
    close(fd);
    const std::size_t head = in.find("\r\n\r\n") + 4;
    // The chunks' contents, as far as they came.
    std::string text;
    bool lastChunk = false;
    for (std::size_t at = head; at < in.size();) {
        const std::size_t eol = in.find("\r\n", at);
        if (eol == std::string::npos) break;
        const std::size_t size = std::stoul(in.substr(at, eol - at), nullptr, 16);
        if (size == 0) {
            lastChunk = true;
            break;
        }
        text += in.substr(eol + 2, size);
        at = eol + 2 + size + 2;
    }
    EXPECT_FALSE(lastChunk);
    EXPECT_GT(text.size(), 64u * 1024);
    EXPECT_LT(text.size(), 80000u * 200) << "cut before the end";
    EXPECT_FALSE(json::accept(text)) << "never a shorter tree that reads as whole";
    bool logged = false;
    for (const json& line : server.logLines())
        logged = logged || line.value("msg", "") == "respuesta cortada por un error";
    EXPECT_TRUE(logged);
    const json again = c.tree();
    EXPECT_EQ(irrigationsByPlot(again).at("Grande"), 80000);
}

// The client against a peer whose chunked answer stops short: whatever
// arrived, the client reports a transport error, never a packet.
struct CutCase {
    const char* name;
    bool gzip;
    std::size_t keep;  // bytes of the packet's text sent before the cut; npos: all but "]}"
};

class ClientOnACutStream : public ::testing::TestWithParam<CutCase> {};

TEST_P(ClientOnACutStream, ReportsATransportError) {
    const CutCase& k = GetParam();
    // A whole packet whose text ends, on purpose, where it would parse.
    std::string packet =
        "{\"fields\":[{\"name\":\"ID_CICLO\",\"kind\":\"text\",\"size\":38}],"
        "\"rows\":[";
    for (int i = 0; i < 5000; ++i) packet += (i ? ",[\"" : "[\"") + std::to_string(i) + "\"]";
    packet += "]}";
    const std::size_t keep = k.keep == std::string::npos ? packet.size() - 2 : k.keep;
    std::string wire = packet.substr(0, keep);
    if (k.gzip) {
        z_stream z{};
        deflateInit2(&z, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, packet.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(packet.data());
        z.avail_in = static_cast<uInt>(packet.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        wire = out.substr(0, out.size() * keep / packet.size());
    }
    httplib::Server peer;
    peer.Post("/datasnap/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"database":0,"name":"Base 0","server":"TsmModulo"})",
                        "application/json; charset=utf-8");
    });
    peer.Post(R"(/datasnap/db/0/providers/dspCiclos/fetch)", [&](const httplib::Request&,
                                                                 httplib::Response& res) {
        if (k.gzip) res.set_header("Content-Encoding", "gzip");
        res.set_chunked_content_provider(
            "application/json; charset=utf-8", [&wire](std::size_t, httplib::DataSink& sink) {
                sink.write(wire.data(), wire.size());
                return false;  // cut: no last chunk, the connection closed
            });
    });
    const int port = peer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { peer.listen_after_bind(); });
    while (!peer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Client c(port);
    EXPECT_THROW(c.fetch("dspCiclos"), remote::TransportError);
    peer.stop();
    serving.join();
}

INSTANTIATE_TEST_SUITE_P(Cuts, ClientOnACutStream,
                         ::testing::Values(CutCase{"plain_inside_the_rows", false, 20000},
                                           CutCase{"plain_before_the_last_brackets", false,
                                                   std::string::npos},
                                           CutCase{"gzip_inside_the_rows", true, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
