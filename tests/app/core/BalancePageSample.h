#pragma once
// The service's balance page for account 1234567 (John Doe), holding all four
// metals, as the request and window tests hand it to the dispatcher.

namespace apptest {

inline constexpr const char* BalancePage =
    "<p><b>Account 1234567 (John Doe)</b></p>\r\n<form>\r\n"
    "<input type=hidden name=Gold_Ounces value=\"2.600000\">\r\n"
    "<input type=hidden name=Gold_Grams value=\"80.8700\">\r\n"
    "<input type=hidden name=Silver_Ounces value=\"100.000000\">\r\n"
    "<input type=hidden name=Silver_Grams value=\"3110.3477\">\r\n"
    "<input type=hidden name=Platinum_Ounces value=\"0.000000\">\r\n"
    "<input type=hidden name=Platinum_Grams value=\"0.0000\">\r\n"
    "<input type=hidden name=Palladium_Ounces value=\"0.500000\">\r\n"
    "<input type=hidden name=Palladium_Grams value=\"15.5517\">\r\n</form>";

}  // namespace apptest
