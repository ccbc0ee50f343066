"""Spends move metal, charge the fee and write history; the history export
is read line by line the way the program reads it."""

import datetime
import threading
import unittest

import program_rules as rules
from harness import JANE, JOHN, SHUT, StandinTestCase

from standin import catalog
from standin.service import MICRO


def spend_query(payer=JOHN, payee="2345678", amount="10", pay_in="1", worth_of="Gold",
                memo=None, payment_id=None, **extra):
    enc = lambda v: rules.url_encode(v, True)  # noqa: E731
    q = ("AccountID=%s&PassPhrase=%s&Payee_Account=%s&Amount=%s&PAY_IN=%s&WORTH_OF=%s"
         % (enc(payer[0]), enc(payer[1]), enc(payee), enc(amount), enc(pay_in), enc(worth_of)))
    if memo is not None:
        q += "&Memo=" + enc(memo)
    q += "&IGNORE_RATE_CHANGE=1"
    if payment_id is not None:
        q += "&PAYMENT_ID=" + enc(payment_id)
    for k, v in extra.items():
        q += "&%s=%s" % (k, enc(v))
    return "/acct/confirm.asp?" + q


class SpendTest(StandinTestCase):
    def balances(self):
        return {n: list(a.micro) for n, a in self.service.accounts.items()}

    def spend(self, **kw):
        reply = self.fetch(spend_query(**kw))
        self.assertEqual(reply.status, 200)
        return rules.parse_spend_result(reply.text)

    def test_a_spend_moves_the_metal_charges_the_fee_and_reports_every_field(self):
        cases = [
            # (amount, unit code, metal index)
            ("10", "USD", 0), ("1.5", "EUR", 1), ("250", "JPY", 2), ("0.1", "OZ", 3),
            ("2.25", "GR", 0), (".75", "CHF", 1), ("100000", "ITL", 0),
        ]
        for amount, code, metal in cases:
            with self.subTest(amount=amount, unit=code, metal=metal):
                before = self.balances()
                unit_id = [u for c, u, _ in catalog.CURRENCIES + catalog.WEIGHT_UNITS if c == code][0]
                seen, f = self.spend(amount=amount, pay_in=str(unit_id),
                                     worth_of=catalog.METAL_NAMES[metal],
                                     memo="rent, may", payment_id="P-%s" % code)
                self.assertTrue(seen)
                self.assertNotIn("ERROR", f)
                price = catalog.price(code, metal)
                paid = round(float(amount) / price * MICRO)
                fee_estimate = rules.calculate_commission(metal, price, float(amount))
                fee = round(fee_estimate / price * MICRO)
                self.assertEqual(f["ACTUAL_PAYMENT_OUNCES"], "%.6f" % (paid / MICRO))
                self.assertEqual(f["PAYMENT_FEE_OUNCES"], "%.6f" % (fee / MICRO))
                self.assertEqual(float(f["PAYMENT_AMOUNT"]), float(amount))
                self.assertEqual(int(f["PAYMENT_UNITS"]), unit_id)
                self.assertEqual(int(f["PAYMENT_METAL_ID"]), metal + 1)
                self.assertEqual(f["Payee_Account"], "2345678")
                self.assertEqual(f["PAYER_ACCOUNT"], "1234567")
                self.assertEqual(float(f["USD_PER_OUNCE"]), catalog.USD_PER_OUNCE[metal])
                self.assertEqual(f["PAYMENT_ID"], "P-" + code)
                after = self.balances()
                self.assertEqual(after["1234567"][metal], before["1234567"][metal] - paid - fee)
                self.assertEqual(after["2345678"][metal], before["2345678"][metal] + paid)
                # The balance pages agree.
                _, values = rules.parse_balance(self.fetch(self.balance_target(JANE)).text)
                self.assertAlmostEqual(values[(metal, "oz")], after["2345678"][metal] / MICRO, places=6)

    def test_batch_numbers_are_new_and_both_histories_carry_the_payment(self):
        _, first = self.spend(amount="5", memo='memo, with "quotes"', payment_id="ORDER 9")
        _, second = self.spend(amount="6")
        self.assertNotEqual(first["PAYMENT_BATCH_NUM"], second["PAYMENT_BATCH_NUM"])
        batch = first["PAYMENT_BATCH_NUM"]
        for account, kind, counter in ((JOHN, "Spend", "2345678"), (JANE, "Receive", "1234567")):
            with self.subTest(kind):
                rows = rules.parse_history(self.fetch(history_query(account, batchfilter=batch)).text)
                mine = [r for r in rows if r[1] == kind]
                self.assertEqual(len(mine), 1)
                row = mine[0]
                self.assertEqual(row[2], batch)
                self.assertEqual(row[3], "Gold")
                self.assertEqual(row[4], first["ACTUAL_PAYMENT_OUNCES"])
                self.assertEqual(row[5], counter)
                self.assertEqual((row[7], row[8]), ("5", "USD"))
                self.assertEqual(row[10], 'memo, with "quotes"')
                self.assertEqual(row[14], "ORDER 9")
                self.assertEqual(rules.parse_history_time(row[0]), self.clock.now - self.clock.now % 60)
        fees = [r for r in rules.parse_history(self.fetch(history_query(JOHN, batchfilter=batch)).text)
                if r[1] == "Fee"]
        self.assertEqual([r[4] for r in fees], [first["PAYMENT_FEE_OUNCES"]])

    def test_refused_spends_carry_an_error_field_and_change_nothing(self):
        cases = {
            "no payee": dict(payee=""),
            "payee not a number": dict(payee="12a4567"),
            "unknown payee": dict(payee="7654321"),
            "own account": dict(payee="1234567"),
            "blocked payee": dict(payee="4567890"),
            "blocked payer": dict(payer=SHUT),
            "amount not a number": dict(amount="ten"),
            "amount zero": dict(amount="0"),
            "amount negative": dict(amount="-5"),
            "amount with exponent": dict(amount="1e3"),
            "amount with comma": dict(amount="1,5"),
            "amount huge": dict(amount="9" * 40),
            "empty amount": dict(amount=""),
            "unknown unit": dict(pay_in="5"),
            "unit not a number": dict(pay_in="USD"),
            "metal in other case": dict(worth_of="gold"),
            "unknown metal": dict(worth_of="Copper"),
            "too small": dict(amount="0.00001"),
            "more than the balance": dict(amount="1000000"),
        }
        for label, kw in cases.items():
            with self.subTest(label):
                before = self.balances()
                seen, f = self.spend(**kw)
                self.assertTrue(seen)
                self.assertTrue(f.get("ERROR"), f)
                self.assertNotIn("PAYMENT_BATCH_NUM", f)
                self.assertEqual(self.balances(), before)

    def test_wrong_pass_phrase_gives_a_page_without_fields(self):
        before = self.balances()
        seen, f = self.spend(payer=("1234567", "wrong"))
        self.assertFalse(seen)
        self.assertEqual(self.balances(), before)

    def test_echoed_values_cannot_break_the_field_pattern(self):
        seen, f = self.spend(payee='1"><input type=hidden name=PAYMENT_UNITS value="x">',
                             payment_id='<b>">')
        self.assertTrue(seen)
        self.assertIn("ERROR", f)
        self.assertNotIn("PAYMENT_UNITS", f)

    def test_concurrent_spends_keep_every_ounce(self):
        total = lambda: sum(a.micro[1] for a in self.service.accounts.values())  # noqa: E731
        start_total = total()
        results = []

        def one():
            results.append(rules.parse_spend_result(self.fetch(spend_query(
                amount="20", worth_of="Silver")).text)[1])

        threads = [threading.Thread(target=one) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(results), 20)
        ok = [r for r in results if "ERROR" not in r]
        fees = sum(round(float(r["PAYMENT_FEE_OUNCES"]) * MICRO) for r in ok)
        self.assertEqual(total(), start_total - fees)
        self.assertEqual(len({r["PAYMENT_BATCH_NUM"] for r in ok}), len(ok))


class FeeTest(unittest.TestCase):
    def test_fee_matches_the_program_estimate(self):
        # (metal, price, amount, expected estimate in the payment's units)
        cases = [
            (0, 500, 100, 0.8037686642), (0, 500, 10, 0.1607537328), (0, 500, 1, 0.0532150747),
            (1, 8, 10, 0.1286029863),
        ]
        for metal, price, amount, want in cases:
            with self.subTest(metal=metal, amount=amount):
                self.assertAlmostEqual(rules.calculate_commission(metal, price, amount), want, places=9)
                grams = amount / price * catalog.GRAMS_PER_OUNCE
                self.assertAlmostEqual(catalog.fee_grams(metal, grams) * price / catalog.GRAMS_PER_OUNCE,
                                       want, places=9)

    def test_band_edges(self):
        self.assertIsNone(catalog.fee_grams(0, 0.0001 / 500 * catalog.GRAMS_PER_OUNCE))
        self.assertAlmostEqual(catalog.fee_grams(0, 0.1), 0.005)
        self.assertAlmostEqual(catalog.fee_grams(1, 25.0), 0.5)
        self.assertAlmostEqual(catalog.fee_grams(1, 250.0), 2.5)
        self.assertIsNone(catalog.fee_grams(1, 0.0199))
        self.assertAlmostEqual(catalog.fee_grams(3, 5.0), 0.05)


def history_query(account, start=None, end=None, types=None, **filters):
    """A history query in the program's order; dates as (y, m, d)."""
    enc = lambda v: rules.url_encode(v, True)  # noqa: E731
    q = "AccountID=%s&PassPhrase=%s" % (enc(account[0]), enc(account[1]))
    for prefix, date in (("start", start or (2000, 1, 1)), ("end", end or (2030, 12, 31))):
        q += "&%smonth=%02d&%sday=%02d&%syear=%04d" % (prefix, date[1], prefix, date[2], prefix, date[0])
    for flag in (types if types is not None else [f for f, _ in ALL_TYPES]):
        q += "&%s=1" % flag
    for name in ("batchfilter", "counterfilter", "paymentidfilter", "metalfilter", "desc", "oldsort"):
        if name in filters:
            q += "&%s=%s" % (name, enc(str(filters[name])))
    return "/acct/historycsv.asp?" + q


from standin.service import TYPE_FLAGS as ALL_TYPES  # noqa: E402


class HistoryTest(StandinTestCase):
    def rows(self, account=JOHN, **kw):
        reply = self.fetch(history_query(account, **kw))
        self.assertEqual(reply.status, 200)
        return rules.parse_history(reply.text)

    def test_every_line_is_a_fifteen_field_row_ended_by_cr_lf(self):
        reply = self.fetch(history_query(JOHN))
        lines = reply.text.split("\r\n")
        self.assertEqual(lines[0].split(","), [
            "TIME", "TRANS_TYPE", "BATCH", "E_METAL", "WEIGHT", "TO_FROM_NUMBER", "TO_FROM_NAME",
            "ENTERED_AMOUNT", "ENTERED_CURRENCY", "RATE", "MEMO", "PAYEE_NAME", "PAYEE_ADDRESS",
            "REDEMPTION_INFO", "MERCHANT_REF_NUMBER"])
        self.assertEqual(lines[-1], "")
        self.assertNotIn("\n", "".join(lines))
        rows = rules.parse_history(reply.text)
        self.assertEqual(len(rows), len(lines) - 2)
        self.assertEqual(len(rows), len(self.service.accounts["1234567"].history))
        for row in rows:
            self.assertNotEqual(rules.parse_history_time(row[0]), 0)
            self.assertIn(row[3], catalog.METAL_NAMES)
            float(row[4]), float(row[7]), float(row[9])
        memos = {r[10] for r in rows}
        self.assertIn("Exchange 4471, wire in", memos)
        self.assertIn('Sold "Silver" for cash', memos)

    def test_type_flags_select_the_kinds(self):
        all_rows = self.rows()
        for flag, kind in ALL_TYPES:
            with self.subTest(flag):
                rows = self.rows(types=[flag])
                self.assertTrue(rows, "the demo history should hold a %s row" % kind)
                self.assertEqual({r[1] for r in rows}, {kind})
                self.assertEqual(len(rows), sum(1 for r in all_rows if r[1] == kind))
        self.assertEqual(self.rows(types=[]), [])

    def test_filters_narrow_the_rows(self):
        all_rows = self.rows()
        some = all_rows[len(all_rows) // 2]
        cases = [
            (dict(metalfilter=2), lambda r: r[3] == "Silver"),
            (dict(metalfilter=0), lambda r: True),
            (dict(batchfilter=some[2]), lambda r: r[2] == some[2]),
            (dict(counterfilter="3456789"), lambda r: r[5] == "3456789"),
            (dict(paymentidfilter="INV-17"), lambda r: r[14] == "INV-17"),
        ]
        for filters, keep in cases:
            with self.subTest(**{k: str(v) for k, v in filters.items()}):
                rows = self.rows(**filters)
                self.assertTrue(rows)
                self.assertEqual(rows, [r for r in all_rows if keep(r)])

    def test_date_range_includes_both_end_days(self):
        all_rows = self.rows()
        days = sorted({datetime.datetime.fromtimestamp(rules.parse_history_time(r[0]), datetime.timezone.utc).date()
                       for r in all_rows})
        first, last = days[1], days[-2]
        rows = self.rows(start=(first.year, first.month, first.day), end=(last.year, last.month, last.day))
        want = [r for r in all_rows
                if first <= datetime.datetime.fromtimestamp(rules.parse_history_time(r[0]), datetime.timezone.utc).date() <= last]
        self.assertEqual(rows, want)
        self.assertLess(len(rows), len(all_rows))

    def test_every_sort_key_orders_its_column_both_ways(self):
        columns = {"tstamp": (0, rules.parse_history_time), "transactioncode": (1, str),
                   "batch_num": (2, int), "metal_name": (3, str), "weight": (4, float),
                   "counteraccount_id": (5, lambda s: (len(s), s)), "dollaramt": (7, float),
                   "spot_price": (9, float)}
        for key, (col, conv) in columns.items():
            for desc in (False, True):
                with self.subTest(key=key, desc=desc):
                    kw = dict(oldsort=key)
                    if desc:
                        kw["desc"] = 1
                    values = [conv(r[col]) for r in self.rows(**kw)]
                    self.assertEqual(values, sorted(values, reverse=desc))

    def test_bad_parameters_give_an_error_page(self):
        base = history_query(JOHN)
        cases = {
            "month 13": base.replace("startmonth=01", "startmonth=13"),
            "day not a number": base.replace("startday=01", "startday=x1"),
            "impossible date": base.replace("endmonth=12&endday=31", "endmonth=02&endday=30"),
            "half a date": base.replace("&startday=01", ""),
            "metal 5": base + "&metalfilter=5",
            "unknown sort": base + "&oldsort=amount",
        }
        for label, target in cases.items():
            with self.subTest(label):
                reply = self.fetch(target)
                self.assertEqual(reply.status, 400)
                self.assertEqual(rules.parse_history(reply.text), [])

    def test_eight_bit_memos_come_back_byte_for_byte(self):
        memo = "caf\xe9 \x80 5, \"fine\""  # Windows-1252 bytes, as the program sends them
        self.fetch(spend_query(amount="4", memo=memo, payment_id="8BIT"))
        reply = self.fetch(history_query(JOHN, paymentidfilter="8BIT", types=["paymentsmade"]))
        self.assertIn(b"caf\xe9 \x80 5", reply.body)
        self.assertEqual([r[10] for r in rules.parse_history(reply.text)], [memo])

    def test_wrong_credentials_give_no_rows(self):
        reply = self.fetch(history_query(("1234567", "nope")))
        self.assertEqual(rules.parse_history(reply.text), [])
        self.assertIn("Access denied", reply.text)

    def test_notifier_window_finds_a_fresh_payment(self):
        self.fetch(spend_query(payer=JANE, payee="1234567", amount="3", memo="fresh"))
        today = datetime.datetime.fromtimestamp(self.clock.now, datetime.timezone.utc).date()
        y, t = today - datetime.timedelta(days=1), today + datetime.timedelta(days=1)
        rows = self.rows(start=(y.year, y.month, y.day), end=(t.year, t.month, t.day),
                         types=["paymentsreceived"])
        self.assertEqual([(r[1], r[5], r[10]) for r in rows], [("Receive", "2345678", "fresh")])


if __name__ == "__main__":
    unittest.main()
