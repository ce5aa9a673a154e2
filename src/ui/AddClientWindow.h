#pragma once
// TEMPORARY stand-in
#include "ui/ClientSheet.h"
class AddClientWindow : public ClientSheet {
public:
    static AddClientWindow *Instance();
    QPushButton *AddClientButton;
};
