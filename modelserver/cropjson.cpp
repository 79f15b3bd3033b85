#include "cropjson.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zs {

using nlohmann::json;

std::string cropToJson(const model::CropParams& c) {
    json stages = json::array();
    for (const model::Stage& s : c.stages)
        stages.push_back({{"name", s.name.toStdString()}, {"start", s.start}});
    return json{{"stages", stages},
                {"maturity", c.maturity},
                {"kcIni", c.kcIni},
                {"kcMid", c.kcMid},
                {"kcEnd", c.kcEnd},
                {"initial", c.initial},
                {"development", c.development},
                {"mid", c.mid},
                {"late", c.late},
                {"pTable", c.pTable},
                {"rootInitial", c.rootInitial},
                {"height", c.height}}
        .dump();
}

std::optional<model::CropParams> cropFromJson(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        const json j = json::parse(text);
        model::CropParams c;
        for (const json& s : j.at("stages"))
            c.stages.push_back({QString::fromStdString(s.at("name").get<std::string>()),
                                s.at("start").get<double>()});
        c.maturity = j.at("maturity").get<double>();
        c.kcIni = j.at("kcIni").get<double>();
        c.kcMid = j.at("kcMid").get<double>();
        c.kcEnd = j.at("kcEnd").get<double>();
        c.initial = j.at("initial").get<double>();
        c.development = j.at("development").get<double>();
        c.mid = j.at("mid").get<double>();
        c.late = j.at("late").get<double>();
        c.pTable = j.value("pTable", c.pTable);
        c.rootInitial = j.value("rootInitial", c.rootInitial);
        // Parameters stored before heights were kept leave Kc as in the table.
        c.height = j.value("height", 0.0);
        return c;
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("Parámetros del tipo de cultivo inválidos: ") +
                                 e.what());
    }
}

}  // namespace zs
