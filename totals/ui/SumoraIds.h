#pragma once
// Control ids used by name (each control's object name is its id): those of the main dialog
// (102), then of its child dialogs.
#include "totals/core/SessionIds.h"

namespace totals {

namespace SumoraId {
constexpr int Connect = 1000;
constexpr int Brand = 1086, Product = 1093, Series = 1097, Serial = 1087, MainVersion = 1094;
constexpr int FirstCurrency = 1005; // 1005-1014
constexpr int AccountNumber = 1003, CustomerId = 1004, CustomerName = 1015, TellerId = 1016,
              TellerName = 1017;
constexpr int Language = 1031, CsvPath = 1032, CsvBrowse = 1033, ManualAdd = 1095, AdminMode = 1096;
constexpr int SelectDate = 1145;
constexpr int ListPassed = 1099, ListCurrent = 1100, ListPassedResult = 1101, ListGrandTotal = 1102;
// The result edits: the current count, the selected passed row and the grand total.
constexpr int CurrentDate = 1018, CurrentTime = 1019, CurrentCurrency = 1020;
constexpr int PassedDate = 1021, PassedTime = 1022, PassedAccountNumber = 1023, PassedCurrency = 1024,
              PassedCustomerId = 1025, PassedCustomerName = 1026, PassedTellerId = 1027,
              PassedTellerName = 1028;
constexpr int GrandTotalDate = 1029, GrandTotalCurrency = 1030;
// Captions of the machine information.
constexpr int MachineInfoGroup = 1152, BrandLabel = 1153, MainVersionLabel = 1157;
constexpr int RadioKorvelo = SumoraMachine::RadioKorvelo, RadioQl20 = SumoraMachine::RadioQl20,
              RadioQl20n = SumoraMachine::RadioQl20n, RadioQl40 = SumoraMachine::RadioQl40;
// The connect dialog's port combo; the login, password and teller dialogs.
constexpr int PortCombo = 1002;
constexpr int LoginName = 1035, Password = 1037, LoginButton = 1038, NewTeller = 1039;
constexpr int SpecialPassword = 1114, CheckPassword = 1119, CheckedTellerName = 1117;
constexpr int NewTellerName = 1040, JoinTeller = 1042, TellerList = 1108, DeleteTeller = 1116;
} // namespace SumoraId

} // namespace totals
