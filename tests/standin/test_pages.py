"""Balance, rates and per-account pages, read the way the program reads them."""

import calendar
import unittest

import program_rules as rules
from harness import DOMAIN, HOST, JANE, JOHN, MART, SHUT, StandinTestCase

from standin import catalog
from standin.service import MICRO


class BalancePageTest(StandinTestCase):
    def test_each_demo_account_shows_its_line_and_eight_balance_fields(self):
        for number, phrase in (JOHN, JANE, MART, SHUT):
            with self.subTest(account=number):
                reply = self.fetch(self.balance_target((number, phrase)))
                self.assertEqual(reply.status, 200)
                acct = self.service.accounts[number]
                self.assertEqual(rules.parse_account(reply.text), (number, acct.name))
                self.assertEqual(len(rules.regex_match_all(reply.text, rules.ACCOUNT_PATTERN)), 1)
                seen, values = rules.parse_balance(reply.text)
                self.assertTrue(seen)
                self.assertEqual(len(values), 8)
                for metal in range(4):
                    self.assertAlmostEqual(values[(metal, "oz")], acct.micro[metal] / MICRO, places=6)
                    self.assertAlmostEqual(values[(metal, "g")],
                                           acct.micro[metal] / MICRO * catalog.GRAMS_PER_OUNCE, places=4)

    def test_wrong_credentials_give_a_page_without_account_line_or_fields(self):
        cases = {
            "wrong pass phrase": "AccountID=1234567&PassPhrase=gold",
            "pass phrase in other case": "AccountID=1234567&PassPhrase=GOLD+AND+SILVER",
            "unknown account": "AccountID=7654321&PassPhrase=gold+and+silver",
            "no pass phrase": "AccountID=1234567",
            "no parameters": "",
            "empty account": "AccountID=&PassPhrase=gold+and+silver",
        }
        for label, query in cases.items():
            with self.subTest(label):
                reply = self.fetch("/acct/balance.asp?" + query)
                self.assertIsNone(rules.parse_account(reply.text))
                self.assertEqual(rules.parse_balance(reply.text), (False, {}))
                self.assertIn("Access denied", reply.text)

    def test_blanks_in_the_pass_phrase_may_come_as_plus_or_percent_twenty(self):
        for query in ("AccountID=1234567&PassPhrase=gold+and+silver",
                      "AccountID=1234567&PassPhrase=gold%20and%20silver"):
            with self.subTest(query):
                reply = self.fetch("/acct/balance.asp?" + query)
                self.assertEqual(rules.parse_account(reply.text), ("1234567", "John Doe"))

    def test_form_post_is_read_like_the_query(self):
        reply = self.fetch("/acct/balance.asp", method="POST",
                           body="AccountID=1234567&PassPhrase=gold+and+silver")
        self.assertEqual(rules.parse_account(reply.text), ("1234567", "John Doe"))


class RatesPageTest(StandinTestCase):
    def test_every_currency_gives_the_time_and_four_prices(self):
        self.assertEqual(len(catalog.CURRENCIES), 23)
        for code, _, _ in catalog.CURRENCIES:
            with self.subTest(currency=code):
                reply = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=" + code)
                self.assertEqual(reply.status, 200)
                parsed = rules.parse_rates(reply.text)
                self.assertIsNotNone(parsed)
                when, prices = parsed
                self.assertEqual(when, self.clock.now)
                self.assertEqual(prices, [catalog.price(code, m) for m in range(4)])
                self.assertTrue(all(p > 0 for p in prices))

    def test_times_are_written_on_the_twelve_hour_clock(self):
        cases = [
            ((2005, 12, 31, 23, 59, 59), "12/31/2005 11:59:59 PM"),
            ((2005, 12, 31, 0, 30, 5), "12/31/2005 0:30:05 AM"),
            ((2005, 12, 31, 12, 0, 0), "12/31/2005 0:00:00 PM"),
            ((2006, 1, 2, 9, 5, 7), "1/2/2006 9:05:07 AM"),
        ]
        for when, text in cases:
            with self.subTest(text):
                self.clock.now = calendar.timegm(when)
                reply = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=USD")
                self.assertIn("\r\n" + text + ",", reply.text)

    def test_every_hour_of_the_day_reads_back_as_written(self):
        for hour in range(24):
            with self.subTest(hour=hour):
                self.clock.now = calendar.timegm((2026, 2, 28, hour, 59, 1))
                reply = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=CHF")
                self.assertEqual(rules.parse_rates(reply.text)[0], self.clock.now)

    def test_bad_requests_give_an_error_page_without_rates(self):
        for query in ("LATEST=1", "LATEST=1&CUR=usd", "LATEST=1&CUR=GR", "LATEST=1&CUR=OZ",
                      "LATEST=1&CUR=XYZ", "LATEST=0&CUR=USD", "CUR="):
            with self.subTest(query):
                reply = self.fetch("/unsecure/metaldata.asp?" + query)
                self.assertEqual(reply.status, 400)
                self.assertIsNone(rules.parse_rates(reply.text))

    def test_no_pass_phrase_is_needed(self):
        reply = self.fetch("/unsecure/metaldata.asp?LATEST=1&CUR=EUR", host="127.0.0.1")
        self.assertIsNotNone(rules.parse_rates(reply.text))


class AccountPageTest(StandinTestCase):
    def test_each_account_host_names_the_account_with_its_status(self):
        expected = {
            "1234567": ("1234567", "John Doe", ""),
            "2345678": ("2345678", "Jane Roe", ""),
            "3456789": ("3456789", "Metal Mart", "Balance limit exceeded"),  # bold
            "4567890": ("4567890", "Closed Traders", "Account blocked"),  # plain
        }
        for number, want in expected.items():
            for scheme in ("http", "https"):
                with self.subTest(account=number, scheme=scheme):
                    reply = self.fetch("/", scheme=scheme, host="%s.%s" % (number, DOMAIN))
                    self.assertEqual(reply.status, 200)
                    self.assertEqual(rules.parse_recipient(reply.text), want)

    def test_bold_and_plain_status_read_the_same(self):
        mart = self.service.accounts["3456789"]
        host = "3456789." + DOMAIN
        bold = rules.parse_recipient(self.fetch("/", host=host).text)
        self.assertIn("<b>Balance limit exceeded</b>", self.fetch("/", host=host).text)
        mart.bold = False
        plain = rules.parse_recipient(self.fetch("/", host=host).text)
        self.assertEqual(bold, plain)

    def test_host_names_are_read_without_case_and_port(self):
        reply = self.fetch("/", host="1234567.QUORVEL.Test:%d" % self.standin.http_port)
        self.assertEqual(rules.parse_recipient(reply.text), ("1234567", "John Doe", ""))

    def test_unknown_labels_give_a_page_with_nothing_to_read(self):
        for label in ("7654321", "12%2034", "john", ""):
            with self.subTest(label=label):
                reply = self.fetch("/", host="%s.%s" % (label, DOMAIN))
                self.assertEqual(rules.parse_recipient(reply.text), ("", "", ""))

    def test_the_service_host_itself_is_not_an_account_page(self):
        reply = self.fetch("/", host=HOST)
        self.assertEqual(rules.parse_recipient(reply.text), ("", "", ""))


if __name__ == "__main__":
    unittest.main()
