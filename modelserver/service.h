// The services behind the routes: crop databases, providers, applies, sessions
// and server methods. Knows nothing of HTTP; refusals are ServiceErrors.
#pragma once

#include "backup.h"
#include "config.h"
#include "fetch.h"
#include "sessions.h"
#include "storage.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zs {

struct ProviderDef;

class Service {
  public:
    // Opens every configured database and runs its migrations (and the demo
    // seed on a database created now). Throws std::runtime_error.
    explicit Service(ServerConfig config);

    const ServerConfig& config() const { return config_; }
    // Password checks that may run at once.
    int passwordSlots() const { return passwords_.capacity(); }
    // Throws ServiceError(404) for an index that is not configured.
    Database& database(int index);

    // "TsmModulo.GetConnectionData<n>" -> {"database": n, "name": ..., "server": "TsmModulo"}
    nlohmann::json connect(const std::string& serverConnection);
    nlohmann::json databases() const;

    struct Fetched {
        std::string packet;
        // A tree's packet, to be read from the stream instead (the packet's
        // snapshot stays open until it is written or the stream dropped).
        std::shared_ptr<TreeStream> tree;
        std::string sessionToken;  // set by a successful dspUser fetch
    };
    // clientAddress: the peer's IP address, for the login throttle and log.
    Fetched fetch(int db, const std::string& provider, const nlohmann::json& params,
                  const std::string& token, const std::string& clientAddress);
    // `decode` reads the body; it is called only once the session is known
    // good, so a request without one costs no decoding of what it sent.
    std::string apply(int db, const std::string& provider,
                      const std::function<nlohmann::json()>& decode, const std::string& token);
    std::string method(int db, const std::string& name, const nlohmann::json& params,
                       const std::string& token);
    void logout(int db, const std::string& token);

    // GET /datasnap/health: every database probed afresh (503 naming the first
    // that fails), and the stations whose feed fell behind.
    struct Health {
        int status = 200;
        nlohmann::json body;
    };
    Health health();
    // Live sessions of each database, for the metrics; nullopt for a database
    // that cannot be read now.
    std::vector<std::pair<int, std::optional<long long>>> openSessions();

  private:
    // The user of a live session; ServiceError 401 "sesion" or 403 "usuario-inactivo" otherwise.
    std::string sessionUser(Database& database, const std::string& token);
    Fetched login(Database& database, const ProviderDef& provider, const nlohmann::json& params,
                  const std::string& clientAddress);

    ServerConfig config_;
    std::vector<UseLock> inUse_;  // no restore while this process serves
    std::vector<std::unique_ptr<Database>> databases_;
    PasswordGate passwords_;
    LoginThrottle throttle_;
};

}  // namespace zs
