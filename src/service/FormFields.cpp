/*
 * Keeps the fields in a list that is searched linearly with case-insensitive names, so Set
 * replaces a value in place and appends only new names. Value returns an empty string for a
 * missing name, which Has tells apart from an empty value.
 */
#include "service/FormFields.h"

namespace {
// Field names compare ignoring letter case, like every text of the system.
bool SameName(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

FormFields::FormFields(std::initializer_list<Field> list) {
    // A name given twice keeps its first place and takes the last value.
    for (const Field &field : list)
        Set(field.name, field.value);
}

void FormFields::Set(const QString &name, const QString &value) {
    for (Field &field : fields) {
        if (SameName(field.name, name)) {
            field.value = value;
            return;
        }
    }
    fields.append({name, value});
}

QString FormFields::Value(const QString &name) const {
    for (const Field &field : fields) {
        if (SameName(field.name, name))
            return field.value;
    }
    return {};
}

bool FormFields::Has(const QString &name) const {
    for (const Field &field : fields) {
        if (SameName(field.name, name))
            return true;
    }
    return false;
}
