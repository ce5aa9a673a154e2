#pragma once

#include "reception/UnzipAlert.h"

// Shows the unzip thread's failures in a message box over the main window; Show completes when
// the operator has dismissed it.
class MessageBoxAlert : public UnzipAlert {
public:
    QCoro::Task<> Show(QString text) override;
};
