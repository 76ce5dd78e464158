#pragma once
// A storage figure of the backup detail pane.
#include <cstdint>

#include <QString>
#include <QWidget>

namespace dorovuzeze {

class TabularText;

// One storage figure: an upper-case title, the byte figure (rounded, tabular digits) and a detail.
class StorageMetric : public QWidget {
    Q_OBJECT
public:
    StorageMetric(const QString& title, std::int64_t bytes, const QString& detail, QWidget* parent = nullptr);
    void setBytes(std::int64_t bytes);
    QString figure() const;

private:
    TabularText* figure_;
};

}  // namespace dorovuzeze
