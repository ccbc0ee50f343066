"""How the program reads the service's answers: its patterns and parsing
steps, written out here so that every page of the stand-in can be checked
against exactly what the program will look for."""

import calendar
import re

ACCOUNT_PATTERN = r"Account ([0-9]+) \(([^)]*)\)"
BALANCE_FIELD_PATTERN = r"<input type=hidden name=([a-zA-Z_]*) value=\"([0-9-\.]*)\">"
RATES_PATTERN = (r"([0-9]+)/([0-9]+)/([0-9]+) ([0-9]+):([0-9]+):([0-9]+) (AM|PM)"
                 + r",([ 0-9.]+)" * 4)
HISTORY_TIME_PATTERN = r"([0-9]+)/([0-9]+)/([0-9]+) ([0-9]+):([0-9]+)"
SPEND_FIELD_PATTERN = r"<input type=hidden name=([a-zA-Z_]*) value=\"([^>]*)\">"
NAME_PATTERN = r'<font size="3">([^<]+)</font>'
CID_PATTERN = r"\?cid\=([0-9]+)"
STATUS_PATTERN = r"color=\"\#000000\"><br>(<b>)*([^<]+)(</b>)*<br>"
CAPTCHA_LINK_PATTERN = r"(gen\.asp\?x\=([0-9]+)\&y\=[0-9A-F]+)"
HEADLINE_PATTERN = r'<font size="4">([^<]+)<\/font>'
MESSAGE_PATTERN = r"<font.*>([^<]+)<\/font>"

BALANCE_FIELDS = {
    "gold_ounces": (0, "oz"), "gold_grams": (0, "g"),
    "silver_ounces": (1, "oz"), "silver_grams": (1, "g"),
    "platinum_ounces": (2, "oz"), "platinum_grams": (2, "g"),
    "palladium_ounces": (3, "oz"), "palladium_grams": (3, "g"),
}
SPEND_FIELDS = ("ERROR", "Payee_Account", "ACTUAL_PAYMENT_OUNCES", "PAYMENT_FEE_OUNCES",
                "PAYMENT_AMOUNT", "PAYMENT_UNITS", "PAYMENT_METAL_ID", "PAYER_ACCOUNT",
                "USD_PER_OUNCE", "PAYMENT_BATCH_NUM", "PAYMENT_ID")
SPEND_INTEGER_FIELDS = ("PAYMENT_UNITS", "PAYMENT_METAL_ID")


def regex_match_all(text, pattern):
    """Every match, each as the texts of groups 1 .. the highest group that
    took part (a group that did not take part gives empty text)."""
    result = []
    for m in re.finditer(pattern, text):
        top = 0
        for i in range(1, (m.re.groups or 0) + 1):
            if m.group(i) is not None:
                top = i
        result.append([m.group(i) or "" for i in range(1, top + 1)])
    return result


def str_to_float_dot(text):
    try:
        return float(text)
    except ValueError:
        return 0.0


def encode_service_time(month, day, year, hour, minute, second, ampm):
    """The program's reading of a service time: "PM" adds 12 hours, and an
    hour above 23 becomes 0."""
    h = int(hour)
    if ampm == "PM":
        h += 12
    if h > 23:
        h = 0
    return calendar.timegm((int(year), int(month), int(day), h, int(minute), int(second)))


def parse_account(body):
    matches = regex_match_all(body, ACCOUNT_PATTERN)
    if matches and len(matches[0]) == 2:
        return tuple(matches[0])
    return None


def parse_balance(body):
    """(fields seen?, {(metal index, unit): value})"""
    seen = False
    values = {}
    for m in regex_match_all(body, BALANCE_FIELD_PATTERN):
        if len(m) != 2:
            continue
        seen = True
        key = BALANCE_FIELDS.get(m[0].lower())
        if key:
            values[key] = str_to_float_dot(m[1])
    return seen, values


def parse_rates(body):
    """(unix time, [4 prices]) or None."""
    matches = regex_match_all(body, RATES_PATTERN)
    if not matches or len(matches[0]) != 11:
        return None
    g = matches[0]
    return encode_service_time(*g[:7]), [str_to_float_dot(p.strip()) for p in g[7:]]


def parse_spend_result(body):
    """(fields seen?, {name: value}); integer fields must read as integers."""
    seen = False
    fields = {}
    for m in regex_match_all(body, SPEND_FIELD_PATTERN):
        if len(m) != 2:
            continue
        seen = True
        for name in SPEND_FIELDS:
            if name.lower() == m[0].lower():
                if name in SPEND_INTEGER_FIELDS:
                    int(m[1])  # the program fails on anything else
                fields[name] = m[1]
    return seen, fields


def parse_recipient(body):
    """(id, name, status): each pattern counts only with exactly one match."""
    name = cid = status = ""
    m = regex_match_all(body, NAME_PATTERN)
    if len(m) == 1 and len(m[0]) == 1:
        name = m[0][0]
    m = regex_match_all(body, CID_PATTERN)
    if len(m) == 1 and len(m[0]) == 1:
        cid = m[0][0]
    m = regex_match_all(body, STATUS_PATTERN)
    if len(m) == 1:
        if len(m[0]) == 1:
            status = m[0][0]
        elif len(m[0]) in (2, 3):
            status = m[0][1]
    return cid, name, status


def parse_captcha_link(body):
    m = regex_match_all(body, CAPTCHA_LINK_PATTERN)
    if len(m) == 1 and len(m[0]) == 2:
        return m[0][0], m[0][1]
    return None


def _registration_text(body):
    t = body
    for tag in ("<b>", "</b>", "<u>", "</u>", "<i>", "</i>"):
        t = re.sub(re.escape(tag), "", t, flags=re.IGNORECASE)
    t = t.replace("\n", "").replace("\r", "")
    while "  " in t:
        t = t.replace("  ", " ")
    return re.sub("<br>", "\r\n", t, flags=re.IGNORECASE)


def parse_registration(body):
    """(headline, message): what the program shows after the sign-up post."""
    t = _registration_text(body)
    headline = regex_match_all(t, HEADLINE_PATTERN)
    if headline and len(headline[0]) >= 1:
        return headline[0][0], None
    message = regex_match_all(t, MESSAGE_PATTERN)
    if message and len(message[0]) >= 1:
        return None, message[0][0]
    return None, None


def split_string(delimiter, text):
    return text.split(delimiter) if delimiter else [text]


def unquote(q, text):
    if len(text) > 1 and text.startswith(q) and text.endswith(q):
        text = text[1:-1]
    return text.replace(q + q, q)


def split_csv_line(line):
    fields = []
    acc = None
    for piece in split_string(",", line):
        acc = piece if acc is None else acc + "," + piece
        if acc.count('"') % 2 == 0:
            fields.append(acc)
            acc = None
    return [unquote('"', f) for f in fields]


def parse_history(body):
    """Rows (lists of 15 texts) as the program takes them from an export."""
    lines = split_string("\r\n", body)
    return [f for f in (split_csv_line(line) for line in lines[1:]) if len(f) == 15]


def parse_history_time(text):
    m = regex_match_all(text, HISTORY_TIME_PATTERN)
    if m and len(m[0]) == 5:
        return encode_service_time(m[0][0], m[0][1], m[0][2], m[0][3], m[0][4], "0", "")
    return 0


def url_encode(text, plus_for_space):
    out = []
    for ch in text.encode("latin-1"):
        c = chr(ch)
        if c.isascii() and (c.isalnum() or c in "-._"):
            out.append(c)
        elif c == " ":
            out.append("+" if plus_for_space else "%20")
        else:
            out.append("%%%02X" % ch)
    return "".join(out)


def calculate_commission(metal_index, price, amount):
    """The program's fee estimate for a payment, in the payment's units."""
    grams_per_ounce = 31.1034768
    fee = -1.0
    g = amount / price * grams_per_ounce if price > 0 else 0.0
    if g == 0:
        return -1.0
    if metal_index == 1:
        bands = ((0.02, 5, lambda g: g * 0.05 + 0.009), (5, 25, lambda g: g * 0.0125 + 0.1875),
                 (25, 50, lambda g: 0.5), (50, 250, lambda g: g * 0.01), (250, None, lambda g: 2.5))
    else:
        bands = ((0.0004, 0.1, lambda g: g * 0.05 + 0.0002), (0.1, 0.5, lambda g: g * 0.0125 + 0.00375),
                 (0.5, 1, lambda g: 0.01), (1, 5, lambda g: g * 0.01), (5, None, lambda g: 0.05))
    for low, below, f in bands:
        if g >= low and (below is None or g < below):
            fee = f(g)
    return fee * price / grams_per_ounce
