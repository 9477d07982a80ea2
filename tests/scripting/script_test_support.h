#pragma once
// Lists of script lines written as the test reads them.

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <vector>

namespace halvex::testing {

inline QStringList L(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) list << QString::fromUtf8(item);
    return list;
}

inline std::vector<QString> V(std::initializer_list<const char*> items) {
    std::vector<QString> list;
    for (const char* item : items) list.push_back(QString::fromUtf8(item));
    return list;
}

inline QString S(const char* text) { return QString::fromUtf8(text); }

}  // namespace halvex::testing
