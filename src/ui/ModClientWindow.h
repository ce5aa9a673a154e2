#pragma once
// TEMPORARY stand-in
#include "ui/ClientSheet.h"
class ModClientWindow : public ClientSheet {
public:
    static ModClientWindow *Instance();
    QPushButton *ModClientButton;
    QPushButton *SendClientButton;
    QVStaticText *CUUID;
    QVStaticText *CurrentName;
    QVStaticText *CurrentEmail;
    QVStaticText *CurrentLang;
};
