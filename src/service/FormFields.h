#pragma once

#include <QList>
#include <QString>

// The form fields of one command: names mapped to values, kept in the order in which they were
// first set, which is the order in which they are posted.
class FormFields {
public:
    struct Field {
        QString name;
        QString value;
        bool operator==(const Field &) const = default;
    };

    FormFields() = default;
    FormFields(std::initializer_list<Field> list);

    // Sets a field; a name already present keeps its place and takes the new value.
    void Set(const QString &name, const QString &value);
    QString Value(const QString &name) const;
    bool Has(const QString &name) const;

    const QList<Field> &Fields() const { return fields; }
    qsizetype Count() const { return fields.size(); }

    bool operator==(const FormFields &) const = default;

private:
    QList<Field> fields;
};
