/*
 * Editable port box that signals just before its list opens.
 */
#include "widgets/PortCombo.h"

CPortCombo::CPortCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
}

void CPortCombo::showPopup()
{
    // Emitted before the base call so a refilled list is shown.
    emit DropDown();
    QComboBox::showPopup();
}
