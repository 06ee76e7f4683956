#pragma once
// The viewer's questions as Yes/No message boxes with the question icon, captioned with the
// application's name.
#include "viewer/association/association_store.h"

class QWidget;

class MessageBoxPrompt : public AssociationPrompt {
public:
    explicit MessageBoxPrompt(QWidget* parent = nullptr) : parent_(parent) {}
    bool AskYesNo(const QString& question) override;

private:
    QWidget* parent_;
};
