"""The service's state and pages, independent of the transport.

`Service.handle` takes one request (method, host, path, query and body
parameters, cookies) and returns an `Answer`. All state lives in memory and
is guarded by one lock, so any number of connection threads may call it.
"""

import datetime
import random
import re
import threading
import time
import urllib.parse

from . import captcha, catalog, pages

DEFAULT_HOST = "www.quorvel.test"
DEFAULT_DOMAIN = "quorvel.test"

HTML = "text/html; charset=windows-1252"
TEXT = "text/plain; charset=windows-1252"

MICRO = 1000000  # balances are kept in millionths of a troy ounce

# History transaction types and the query flag that selects each.
TYPE_FLAGS = (
    ("paymentsmade", "Spend"),
    ("paymentsreceived", "Receive"),
    ("inexchanges", "InExchange"),
    ("outexchanges", "OutExchange"),
    ("bailments", "Bailment"),
    ("redemptions", "Redemption"),
    ("fees", "Fee"),
    ("incentives", "Incentive"),
)

HISTORY_COLUMNS = ("TIME", "TRANS_TYPE", "BATCH", "E_METAL", "WEIGHT", "TO_FROM_NUMBER",
                   "TO_FROM_NAME", "ENTERED_AMOUNT", "ENTERED_CURRENCY", "RATE", "MEMO",
                   "PAYEE_NAME", "PAYEE_ADDRESS", "REDEMPTION_INFO", "MERCHANT_REF_NUMBER")

_AMOUNT = re.compile(r"^(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$")
_DIGITS = re.compile(r"^[0-9]+$")
_NAME_FORBIDDEN = re.compile(r"[<>()&\"\x00-\x1f]")
_MAX_SESSIONS = 1000


class Answer:
    def __init__(self, status, body, content_type=HTML, headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("latin-1", "replace")
        self.content_type = content_type
        self.headers = list(headers or [])


class Account:
    def __init__(self, number, name, pass_phrase, ounces=(0, 0, 0, 0), status="", bold=False):
        self.number = number
        self.name = name
        self.pass_phrase = pass_phrase
        self.micro = [round(o * MICRO) for o in ounces]
        self.status = status
        self.bold = bold
        self.blocked = False
        self.details = {}
        self.history = []


class HistoryRow:
    __slots__ = ("time", "type", "batch", "metal", "micro", "number", "name", "amount",
                 "currency", "rate", "memo", "payee_name", "payee_address", "redemption", "ref")

    def __init__(self, **kw):
        for slot in self.__slots__:
            setattr(self, slot, kw.get(slot, ""))

    def fields(self):
        return (format_history_time(self.time), self.type, str(self.batch),
                catalog.METAL_NAMES[self.metal], ounces_text(self.micro), self.number, self.name,
                self.amount, self.currency, "%.2f" % self.rate, self.memo, self.payee_name,
                self.payee_address, self.redemption, self.ref)


def ounces_text(micro):
    sign = "-" if micro < 0 else ""
    micro = abs(micro)
    return "%s%d.%06d" % (sign, micro // MICRO, micro % MICRO)


def grams_text(micro):
    return "%.4f" % (micro / MICRO * catalog.GRAMS_PER_OUNCE)


def format_history_time(ts):
    """24-hour service time without seconds: m/d/yyyy hh:mm."""
    t = datetime.datetime.fromtimestamp(ts, datetime.timezone.utc)
    return "%d/%d/%04d %02d:%02d" % (t.month, t.day, t.year, t.hour, t.minute)


def format_rates_time(ts):
    """12-hour service time with seconds: m/d/yyyy h:mm:ss AM|PM, the hours
    counted 0 to 11 in each half of the day ("0:30:00 AM" half past
    midnight, "0:30:00 PM" half past noon). A written "12" reads as noon
    or midnight depending on the reader; 0 to 11 read the same everywhere."""
    t = datetime.datetime.fromtimestamp(ts, datetime.timezone.utc)
    hour = t.hour % 12
    return "%d/%d/%04d %d:%02d:%02d %s" % (t.month, t.day, t.year, hour, t.minute, t.second,
                                           "AM" if t.hour < 12 else "PM")


def csv_field(text):
    if any(c in text for c in ',"'):
        return '"' + text.replace('"', '""') + '"'
    return text


def one_line(text):
    return text.replace("\r", " ").replace("\n", " ")


def parse_cookies(headers):
    jar = {}
    for line in headers:
        for part in line.split(";"):
            name, sep, value = part.strip().partition("=")
            if sep and name:
                jar[name] = value
    return jar


class BadParameter(Exception):
    pass


class Service:
    """The in-memory service. `clock` returns Unix seconds; `rng` is a
    random.Random for batch numbers, sessions and captcha digits."""

    def __init__(self, host=DEFAULT_HOST, domain=DEFAULT_DOMAIN, clock=time.time, rng=None):
        self.host = host.lower()
        self.domain = domain.lower()
        self.clock = clock
        self.rng = rng or random.Random()
        self.lock = threading.RLock()
        self.accounts = {}
        self.sessions = {}
        self.next_batch = 48210001
        self.next_account = 5000001
        self._add_demo_accounts()

    # ----- demo data -----

    def _add_demo_accounts(self):
        john = self.add_account(Account("1234567", "John Doe", "gold and silver",
                                        ounces=(2.5, 120.0, 0.75, 0.2)))
        jane = self.add_account(Account("2345678", "Jane Roe", "Jane-2345",
                                        ounces=(10.0, 500.0, 2.0, 1.0)))
        mart = self.add_account(Account("3456789", "Metal Mart", "mart3456",
                                        ounces=(40.0, 2000.0, 5.0, 5.0),
                                        status="Balance limit exceeded", bold=True))
        shut = self.add_account(Account("4567890", "Closed Traders", "closed4567",
                                        ounces=(0.1, 0.0, 0.0, 0.0), status="Account blocked"))
        shut.blocked = True
        now = int(self.clock())
        day = 86400
        # Movements of every kind over the last weeks, booked oldest first so
        # that batch numbers grow with time, and two payments between the demo
        # accounts through the spend road.
        events = [
            (40, lambda t: self._book(t, john, "Bailment", 0, 2.0, "", "", "2.000000", "OZ",
                                      memo="Initial bailment")),
            (38, lambda t: self._book(t, john, "Bailment", 1, 150.0, "", "", "150.000000", "OZ")),
            (30, lambda t: self._book(t, john, "InExchange", 2, 0.75, "3456789", "Metal Mart",
                                      "735.00", "USD", memo="Exchange 4471, wire in")),
            (21, lambda t: self._book(t, john, "OutExchange", 1, 30.0, "3456789", "Metal Mart",
                                      "930.00", "USD", memo='Sold "Silver" for cash')),
            (20, lambda t: self._transfer(t, jane, john, 0, 0.1, "265.00", "USD",
                                          "Invoice 17, thanks", "INV-17")),
            (14, lambda t: self._book(t, john, "Redemption", 3, 0.3, "", "", "303.00", "USD",
                                      redemption="Bar 1 oz, shipped to Anytown")),
            (7, lambda t: self._book(t, john, "Incentive", 3, 0.5, "", "", "0.500000", "OZ",
                                     memo="Referral incentive")),
            (3, lambda t: self._book(t, john, "Fee", 0, 0.0015, "", "", "0.001500", "OZ",
                                     memo="Storage fee")),
            (2, lambda t: self._transfer(t, john, jane, 1, 3.0, "93.00", "USD",
                                         "Lunch, with tip", "")),
            (60, lambda t: self._book(t, jane, "Bailment", 0, 10.0, "", "", "10.000000", "OZ")),
            (61, lambda t: self._book(t, mart, "Bailment", 1, 2000.0, "", "", "2000.000000", "OZ")),
        ]
        for days, book in sorted(events, key=lambda e: -e[0]):
            book(now - days * day - 3600)

    def add_account(self, account):
        with self.lock:
            self.accounts[account.number] = account
        return account

    def _book(self, ts, acct, kind, metal, ounces, number, name, amount, currency, memo="",
              redemption="", ref="", batch=None):
        if batch is None:
            batch = self._new_batch()
        acct.history.append(HistoryRow(time=ts, type=kind, batch=batch, metal=metal,
                                       micro=round(ounces * MICRO), number=number, name=name,
                                       amount=amount, currency=currency,
                                       rate=catalog.USD_PER_OUNCE[metal], memo=memo,
                                       redemption=redemption, ref=ref))
        return batch

    def _new_batch(self):
        batch = self.next_batch
        self.next_batch += 1 + self.rng.randrange(7)
        return batch

    def _transfer(self, ts, payer, payee, metal, ounces, amount, currency, memo, ref, fee=None):
        """Moves metal (and the fee, in micro-ounces; by default the fee of
        the weight) and writes both sides' history; returns (batch, paid
        micro-ounces, fee micro-ounces)."""
        paid = round(ounces * MICRO)
        if fee is None:
            fee_g = catalog.fee_grams(metal, ounces * catalog.GRAMS_PER_OUNCE)
            fee = round((fee_g or 0.0) / catalog.GRAMS_PER_OUNCE * MICRO)
        batch = self._new_batch()
        payer.micro[metal] -= paid + fee
        payee.micro[metal] += paid
        common = dict(time=ts, batch=batch, metal=metal, amount=amount, currency=currency,
                      rate=catalog.USD_PER_OUNCE[metal], memo=memo, ref=ref)
        payer.history.append(HistoryRow(type="Spend", micro=paid, number=payee.number,
                                        name=payee.name, **common))
        payee.history.append(HistoryRow(type="Receive", micro=paid, number=payer.number,
                                        name=payer.name, **common))
        if fee:
            payer.history.append(HistoryRow(time=ts, type="Fee", batch=batch, metal=metal, micro=fee,
                                            number="", name="", amount=ounces_text(fee),
                                            currency="OZ", rate=catalog.USD_PER_OUNCE[metal],
                                            memo="Spend fee", ref=ref))
        return batch, paid, fee

    # ----- dispatch -----

    def handle(self, method, host, path, params, cookie_headers=()):
        """params: list of (name, value) from the query and the form body."""
        host = host.split(":", 1)[0].strip().lower().rstrip(".")
        args = {}
        for name, value in params:
            args.setdefault(name, value)
        cookies = parse_cookies(cookie_headers)
        suffix = "." + self.domain
        with self.lock:
            if host.endswith(suffix) and host != self.host:
                return self.account_page(host[:-len(suffix)])
            route = {
                "/acct/balance.asp": self.balance,
                "/unsecure/metaldata.asp": self.rates,
                "/acct/confirm.asp": self.spend,
                "/acct/historycsv.asp": self.history,
                "/newacct/nastep2.asp": self.signup_start,
                "/newacct/gen.asp": self.signup_picture,
                "/newacct/nastep3.asp": self.signup_finish,
            }.get(path.lower())
            if route is not None:
                try:
                    return route(args, cookies)
                except BadParameter as e:
                    return Answer(400, pages.error(str(e)))
            if path in ("", "/"):
                return Answer(200, pages.index(self.host))
            return Answer(404, pages.not_found(path))

    def _login(self, args):
        acct = self.accounts.get(args.get("AccountID", ""))
        if acct is None or acct.pass_phrase != args.get("PassPhrase"):
            return None
        return acct

    # ----- balance and rates -----

    def balance(self, args, cookies):
        acct = self._login(args)
        if acct is None:
            return Answer(200, pages.login_error())
        rows, hidden = [], []
        for i, name in enumerate(catalog.METAL_NAMES):
            oz, gr = ounces_text(acct.micro[i]), grams_text(acct.micro[i])
            rows.append((name, oz, gr))
            hidden.append((name + "_Ounces", oz))
            hidden.append((name + "_Grams", gr))
        return Answer(200, pages.balance(acct.number, acct.name, rows, hidden))

    def rates(self, args, cookies):
        if args.get("LATEST", "1") != "1":
            raise BadParameter("Only the latest rates (LATEST=1) are served.")
        code = args.get("CUR")
        if code is None:
            raise BadParameter("The currency (CUR) is missing.")
        if catalog.currency_by_code(code) is None:
            raise BadParameter("Unknown currency: %s." % code)
        prices = ",".join("%.2f" % catalog.price(code, i) for i in range(len(catalog.METALS)))
        body = "Date,%s\r\n%s,%s\r\n" % (",".join(catalog.METAL_NAMES),
                                           format_rates_time(int(self.clock())), prices)
        return Answer(200, body, TEXT)

    # ----- spend -----

    def spend(self, args, cookies):
        payer = self._login(args)
        if payer is None:
            return Answer(200, pages.login_error())
        payee_id = args.get("Payee_Account", "")
        ref = one_line(args.get("PAYMENT_ID", ""))
        fields = [("Payee_Account", payee_id), ("PAYER_ACCOUNT", payer.number)]

        def refuse(message):
            return Answer(200, pages.spend_result([("ERROR", message)] + fields
                                                  + ([("PAYMENT_ID", ref)] if ref else [])))

        if payer.blocked:
            return refuse("Your account is blocked.")
        if not _DIGITS.match(payee_id):
            return refuse("Invalid Payee_Account.")
        payee = self.accounts.get(payee_id)
        if payee is None:
            return refuse("Payee account %s does not exist." % payee_id)
        if payee is payer:
            return refuse("You cannot spend to your own account.")
        if payee.blocked:
            return refuse("Payee account %s is blocked." % payee_id)
        amount_text = args.get("Amount", "")
        if (not _AMOUNT.match(amount_text) or len(amount_text) > 20
                or not 0 < float(amount_text) < 1e12):
            return refuse("Invalid Amount.")
        amount = float(amount_text)
        unit_text = args.get("PAY_IN", "")
        unit = unit_by_text(unit_text)
        if unit is None:
            return refuse("Invalid PAY_IN.")
        metal = catalog.metal_index_by_name(args.get("WORTH_OF", ""))
        if metal < 0:
            return refuse("Invalid WORTH_OF.")
        unit_code, unit_id = unit
        per_ounce = catalog.price(unit_code, metal)
        ounces = amount / per_ounce
        grams = amount / per_ounce * catalog.GRAMS_PER_OUNCE
        fee_g = catalog.fee_grams(metal, grams)
        paid = round(ounces * MICRO)
        if fee_g is None or paid <= 0:
            return refuse("The amount is too small to be paid.")
        fee = round(fee_g / catalog.GRAMS_PER_OUNCE * MICRO)
        if payer.micro[metal] < paid + fee:
            return refuse("Insufficient funds.")
        entered = normalise_amount(amount_text)
        batch, paid, fee = self._transfer(int(self.clock()), payer, payee, metal, paid / MICRO,
                                          entered, unit_code, one_line(args.get("Memo", "")), ref,
                                          fee=fee)
        return Answer(200, pages.spend_result([
            ("Payee_Account", payee.number),
            ("ACTUAL_PAYMENT_OUNCES", ounces_text(paid)),
            ("PAYMENT_FEE_OUNCES", ounces_text(fee)),
            ("PAYMENT_AMOUNT", entered),
            ("PAYMENT_UNITS", str(unit_id)),
            ("PAYMENT_METAL_ID", str(catalog.METALS[metal][2])),
            ("PAYER_ACCOUNT", payer.number),
            ("USD_PER_OUNCE", "%.2f" % catalog.USD_PER_OUNCE[metal]),
            ("PAYMENT_BATCH_NUM", str(batch)),
            ("PAYMENT_ID", ref),
        ]))

    # ----- history -----

    def history(self, args, cookies):
        acct = self._login(args)
        if acct is None:
            return Answer(200, pages.login_error())
        start = _date_param(args, "start")
        end = _date_param(args, "end")
        types = {kind for flag, kind in TYPE_FLAGS if args.get(flag) == "1"}
        metal = args.get("metalfilter", "")
        if metal not in ("", "0"):
            if metal not in ("1", "2", "3", "4"):
                raise BadParameter("Invalid metalfilter.")
        metal = int(metal or 0) - 1
        sort = args.get("oldsort", "tstamp")
        keys = {
            "tstamp": lambda r: r.time,
            "transactioncode": lambda r: r.type,
            "batch_num": lambda r: r.batch,
            "metal_name": lambda r: catalog.METAL_NAMES[r.metal],
            "weight": lambda r: r.micro,
            "counteraccount_id": lambda r: (len(r.number), r.number),
            "dollaramt": lambda r: float(r.amount or 0),
            "spot_price": lambda r: r.rate,
        }
        if sort not in keys:
            raise BadParameter("Invalid oldsort.")
        batch = args.get("batchfilter", "")
        counter = args.get("counterfilter", "")
        ref = args.get("paymentidfilter", "")
        rows = []
        for row in acct.history:
            day = datetime.datetime.fromtimestamp(row.time, datetime.timezone.utc).date()
            if (start and day < start) or (end and day > end):
                continue
            if row.type not in types or (metal >= 0 and row.metal != metal):
                continue
            if (batch and str(row.batch) != batch) or (counter and row.number != counter) \
                    or (ref and row.ref != ref):
                continue
            rows.append(row)
        rows.sort(key=lambda r: (r.time, r.batch))
        rows.sort(key=keys[sort], reverse=args.get("desc") == "1")
        lines = [",".join(HISTORY_COLUMNS)]
        lines += [",".join(csv_field(f) for f in row.fields()) for row in rows]
        return Answer(200, "\r\n".join(lines) + "\r\n", TEXT)

    # ----- per-account pages -----

    def account_page(self, label):
        acct = self.accounts.get(label)
        if acct is None:
            return Answer(404, pages.unknown_account(label))
        return Answer(200, pages.account_page(acct.number, acct.name, acct.status, acct.bold, self.host))

    # ----- sign-up -----

    def _session(self, cookies):
        return self.sessions.get(cookies.get(SESSION_COOKIE, ""))

    def signup_start(self, args, cookies):
        referral = args.get("cid", "")
        if args.get("AGREEMENT") != "I AGREE":
            return Answer(200, pages.agreement_refused())
        if not _DIGITS.match(referral):
            raise BadParameter("Invalid referral (cid).")
        sid = "%032X" % self.rng.getrandbits(128)
        number = str(self.rng.randrange(100000, 1000000))
        token = "%04X" % self.rng.randrange(0x10000)
        digits = "".join(str(self.rng.randrange(10)) for _ in range(5))
        while len(self.sessions) >= _MAX_SESSIONS:
            del self.sessions[next(iter(self.sessions))]
        self.sessions[sid] = {"alpha": number, "token": token, "digits": digits,
                              "referral": referral}
        link = "gen.asp?x=%s&y=%s" % (number, token)
        return Answer(200, pages.signup_form(link, number, referral),
                      headers=[("Set-Cookie", "%s=%s; path=/" % (SESSION_COOKIE, sid))])

    def signup_picture(self, args, cookies):
        session = self._session(cookies)
        if (session is None or args.get("x") != session["alpha"]
                or args.get("y") != session["token"]):
            return Answer(404, pages.error("No such picture. Please start again."))
        picture_rng = random.Random("%s/%s" % (session["alpha"], session["token"]))
        return Answer(200, captcha.captcha_gif(session["digits"], picture_rng), "image/gif",
                      headers=[("Cache-Control", "no-cache")])

    def signup_finish(self, args, cookies):
        session = self._session(cookies)
        if session is None or not session["digits"] or args.get("alpha") != session["alpha"]:
            return Answer(200, pages.signup_refused(
                "Your session has expired. Please request a new picture and try again."))
        digits = session["digits"]
        session["digits"] = ""  # one attempt per picture
        if args.get("TuringNumber", "").strip() != digits:
            return Answer(200, pages.signup_refused(
                "The number you typed does not match the picture. Please request a new picture."))
        if args.get("ModuleID") != "newacct" or args.get("Action") != "Open":
            raise BadParameter("Invalid form.")
        name = args.get("Acct_Name", "").strip()
        for field, label in (("Acct_Name", "an account name"), ("Name", "a contact name"),
                             ("Email", "an e-mail address"), ("Password", "a pass phrase")):
            if not args.get(field, "").strip():
                return Answer(200, pages.signup_refused("Please enter %s." % label))
        if _NAME_FORBIDDEN.search(name):
            return Answer(200, pages.signup_refused(
                "The account name may not contain < > ( ) & or quotes."))
        if any(a.name.lower() == name.lower() for a in self.accounts.values()):
            return Answer(200, pages.signup_refused("The account name %s is taken." % name))
        password = args.get("Password", "")
        if password != args.get("PswdAgain"):
            return Answer(200, pages.signup_refused("The pass phrase and its repetition differ."))
        if len(password) < 6:
            return Answer(200, pages.signup_refused("The pass phrase must have at least 6 characters."))
        if args.get("Alt_Pass_Phrase") == password:
            return Answer(200, pages.signup_refused(
                "The alternate pass phrase must differ from the pass phrase."))
        if "@" not in args.get("Email", ""):
            return Answer(200, pages.signup_refused("The e-mail address is not valid."))
        while str(self.next_account) in self.accounts:
            self.next_account += 1
        acct = self.add_account(Account(str(self.next_account), name, password))
        self.next_account += 1
        acct.details = {k: args.get(k, "") for k in (
            "Descr1", "Descr2", "User_Name", "User_Descr", "Name", "Addr1", "Addr2", "Addr3",
            "Addr4Country", "Addr4", "Email", "Phone", "Fax", "Alt_Pass_Phrase")}
        acct.details["referral"] = session["referral"]
        return Answer(200, pages.signup_done(acct.number))

    # ----- for tests -----

    def captcha_digits(self, session_id):
        with self.lock:
            session = self.sessions.get(session_id)
            return session["digits"] if session else None


SESSION_COOKIE = "ASPSESSIONIDQRVLSTND"


def unit_by_text(text):
    if not _DIGITS.match(text) or len(text) > 6:
        return None
    return catalog.unit_by_id(int(text))


def normalise_amount(text):
    """The amount as a plain decimal: "1.50" stays, ".5" becomes "0.5",
    "2." becomes "2"."""
    if text.startswith("."):
        text = "0" + text
    if text.endswith("."):
        text = text[:-1]
    return text


def _date_param(args, prefix):
    parts = [args.get(prefix + p) for p in ("month", "day", "year")]
    if all(p is None for p in parts):
        return None
    try:
        if not all(p is not None and _DIGITS.match(p) and len(p) <= 4 for p in parts):
            raise ValueError
        month, day, year = (int(p) for p in parts)
        return datetime.date(year, month, day)
    except ValueError:
        raise BadParameter("Invalid %s date." % prefix) from None


def split_params(query, body=b""):
    """Name-value pairs of a query string and a form body, 8-bit safe."""
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, encoding="latin-1")
    if body:
        pairs += urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                        encoding="latin-1")
    return pairs
