/*
 * Builds the description of the history store on the first call and hands the same shared instance
 * to every later caller.
 */
#include "sites/history/HistoryLogModel.h"

std::shared_ptr<const ObjectModel> HistoryLogModel::Model() {
    static const std::shared_ptr<const ObjectModel> model = [] {
        using T = ObjectModel::Type;
        auto m = std::make_shared<ObjectModel>(QStringLiteral("HistoryLog"), kVersion);
        // NNewHistoryLog writes these attributes and NHistoryTableModel reads them by the same
        // literal names, so a name changed here has to change there too.
        m->AddEntity(QStringLiteral("Log"), {{QStringLiteral("name"), T::String, {}},
                                             {QStringLiteral("cmd"), T::Integer, 0},
                                             {QStringLiteral("status"), T::Integer, 0},
                                             {QStringLiteral("cmd_description"), T::String, {}},
                                             {QStringLiteral("date_b"), T::Date, {}},
                                             {QStringLiteral("date_e"), T::Date, {}}});
        m->AddEntity(QStringLiteral("Server_ID"), {{QStringLiteral("serwer"), T::String, {}}});
        return m;
    }();
    return model;
}
