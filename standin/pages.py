"""HTML and text pages of the service. Texts are 8-bit (Windows-1252) and
held as str decoded with latin-1, so every byte passes through unchanged."""


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace('"', "&quot;"))


def _page(title, body):
    return ("<html>\r\n<head><title>%s</title></head>\r\n"
            "<body bgcolor=\"#FFFFFF\">\r\n%s\r\n</body>\r\n</html>\r\n" % (escape(title), body))


def login_error():
    """What every account page answers for an unknown account or a wrong pass
    phrase: no account line and no hidden fields."""
    return _page("Quorvel - Access denied",
                 "<h2>Access denied</h2>\r\n"
                 "<p>The account number or the pass phrase you entered is not valid.</p>")


def error(message):
    return _page("Quorvel - Error", "<h2>Error</h2>\r\n<p>%s</p>" % escape(message))


def not_found(path):
    return _page("Quorvel - Not found", "<h2>Not found</h2>\r\n<p>There is no page %s here.</p>"
                 % escape(path))


def index(host):
    return _page("Quorvel", "<h2>Quorvel</h2>\r\n<p>Welcome to %s.</p>" % escape(host))


def balance(number, name, rows, hidden):
    """rows: (metal name, ounces text, grams text); hidden: (field, value)."""
    table = "".join("<tr><td>%s</td><td align=right>%s oz</td><td align=right>%s g</td></tr>\r\n"
                    % (metal, oz, gr) for metal, oz, gr in rows)
    fields = "".join("<input type=hidden name=%s value=\"%s\">\r\n" % (n, v) for n, v in hidden)
    return _page("Quorvel - Account Balance",
                 "<p><b>Account %s (%s)</b></p>\r\n<table border=0>\r\n%s</table>\r\n<form>\r\n%s</form>"
                 % (number, name, table, fields))


def spend_result(fields):
    """The confirmation page: the outcome in hidden fields (values escaped)."""
    hidden = "".join("<input type=hidden name=%s value=\"%s\">\r\n" % (n, escape(v)) for n, v in fields)
    error = dict(fields).get("ERROR")
    headline = "Payment refused" if error else "Payment completed"
    return _page("Quorvel - Spend", "<h2>%s</h2>\r\n<form>\r\n%s</form>" % (headline, hidden))


def account_page(number, name, status, bold, spend_host):
    parts = ["<table border=0 cellpadding=4>\r\n",
             "<tr><td><font size=\"3\">%s</font></td></tr>\r\n" % name,
             "<tr><td><a href=\"https://%s/acct/spend.asp?cid=%s\">Pay to account %s</a></td></tr>\r\n"
             % (spend_host, number, number)]
    if status:
        text = "<b>%s</b>" % status if bold else status
        parts.append("<tr><td><font face=\"Arial\" color=\"#000000\"><br>%s<br></font></td></tr>\r\n" % text)
    parts.append("</table>")
    return _page("Quorvel account %s" % number, "".join(parts))


def unknown_account(label):
    return _page("Quorvel - No such account",
                 "<p>There is no account named %s.</p>" % escape(label))


def agreement_refused():
    return _page("Quorvel - Open an account",
                 "<h2>Open an account</h2>\r\n"
                 "<p>You have to agree to the account terms before an account can be opened.</p>")


def signup_form(link, number, referral):
    return _page("Quorvel - Open an account",
                 "<h2>Open an account</h2>\r\n"
                 "<form method=\"post\" action=\"nastep3.asp?&cid=%s\">\r\n"
                 "<p>Type the digits you see in the picture:</p>\r\n"
                 "<img src=\"%s\" alt=\"digits\">\r\n"
                 "<input type=text name=TuringNumber size=8>\r\n"
                 "<input type=hidden name=alpha value=\"%s\">\r\n"
                 "<input type=submit name=Action value=\"Open\">\r\n"
                 "</form>" % (referral, link, number))


def signup_done(number):
    return _page("Quorvel - Account opened",
                 "<p><font size=\"4\"><b>Your account has been opened. Its number is %s.</b></font></p>\r\n"
                 "<p>Keep your pass phrase safe: it cannot be recovered.</p>" % number)


def signup_refused(message):
    return _page("Quorvel - Open an account",
                 "<h2>The account was not opened</h2>\r\n"
                 "<p><font color=\"#FF0000\">%s</font></p>" % escape(message))
