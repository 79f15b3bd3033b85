// The server methods of TsmModulo (GetFechaCosecha, GetLamina, GetClima,
// GetPlan, and GetBalance with GetBalanceEventos behind a forecast): parameter checks, ownership of
// the sowing, loading the model's inputs from storage and shaping its results as a scalar or a data
// packet.
#pragma once

#include "config.h"
#include "storage.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zs {

struct MethodContext {
    Database& database;
    const ServerConfig& config;
    std::string userId;
};

bool isMethod(const std::string& name);
// Returns the answer body: {"result": value} for a scalar, a data packet for a table.
std::string runMethod(MethodContext& ctx, const std::string& name, const nlohmann::json& params);

}  // namespace zs
