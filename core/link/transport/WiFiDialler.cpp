#include "core/link/transport/WiFiDialler.h"

#include "core/wire/LinkConstants.h"

#include <QSettings>

#include <algorithm>

namespace glyphory {

std::string WiFiDialler::manualHost(const std::optional<std::string>& option)
{
    if (option)
        return *option;
    const std::string host = QSettings()
                                 .value(QString::fromUtf8(LinkConstants::manualHostKey.data(),
                                     static_cast<qsizetype>(LinkConstants::manualHostKey.size())))
                                 .toString()
                                 .toStdString();
    const auto first = host.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : host.substr(first, host.find_last_not_of(" \t") - first + 1);
}

std::optional<ServiceEndpoint> WiFiDialler::pick(const std::vector<ServiceEndpoint>& results)
{
    const auto it = std::find_if(results.begin(), results.end(),
        [](const ServiceEndpoint& e) { return e.name.rfind("Glyphory E2E", 0) != 0; });
    if (it == results.end())
        return std::nullopt;
    return *it;
}

} // namespace glyphory
