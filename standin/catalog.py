"""Fixed tables of the service: metals, currencies and weight units, prices
and the transfer fee."""

GRAMS_PER_OUNCE = 31.1034768

# (name, code, service id); the index in this tuple is the metal index.
METALS = (
    ("Gold", "AU", 1),
    ("Silver", "AG", 2),
    ("Platinum", "PT", 3),
    ("Palladium", "PD", 4),
)
METAL_NAMES = tuple(m[0] for m in METALS)

# Spot prices in US dollars per troy ounce, by metal index.
USD_PER_OUNCE = (2650.00, 31.00, 980.00, 1010.00)

# The currencies whose rates are served: code, unit id ("PAY_IN") and units
# of the currency per US dollar. The former euro-area currencies follow the
# euro at their fixed conversion rates, the two CFA francs likewise.
_EUR = 0.92
CURRENCIES = (
    ("USD", 1, 1.0),
    ("EUR", 85, _EUR),
    ("AUD", 61, 1.52),
    ("GBP", 44, 0.79),
    ("CAD", 2, 1.36),
    ("JPY", 81, 150.0),
    ("CHF", 41, 0.88),
    ("ATS", 87, _EUR * 13.7603),
    ("BEF", 86, _EUR * 40.3399),
    ("NLG", 93, _EUR * 2.20371),
    ("EEK", 96, _EUR * 15.6466),
    ("FIM", 95, _EUR * 5.94573),
    ("FRF", 33, _EUR * 6.55957),
    ("DEM", 49, _EUR * 1.95583),
    ("GRD", 88, _EUR * 340.750),
    ("IEP", 90, _EUR * 0.787564),
    ("ITL", 91, _EUR * 1936.27),
    ("LTL", 97, _EUR * 3.4528),
    ("LUF", 92, _EUR * 40.3399),
    ("PTE", 94, _EUR * 200.482),
    ("ESP", 89, _EUR * 166.386),
    ("XOF", 99, _EUR * 655.957),
    ("XAF", 98, _EUR * 655.957),
)
# Weight units that a payment may be entered in: code, unit id and the
# number of units in one troy ounce (their "price").
WEIGHT_UNITS = (
    ("GR", 8888, GRAMS_PER_OUNCE),
    ("OZ", 9999, 1.0),
)


def currency_by_code(code):
    for entry in CURRENCIES:
        if entry[0] == code:
            return entry
    return None


def unit_by_id(unit_id):
    """(code, id) of a currency or weight unit, or None."""
    for code, uid, _ in CURRENCIES + WEIGHT_UNITS:
        if uid == unit_id:
            return code, uid
    return None


def price(code, metal_index):
    """Price of one troy ounce of the metal in a currency, as the rates page
    quotes it (two decimals), or the number of weight units in an ounce."""
    for c, _, per_ounce in WEIGHT_UNITS:
        if c == code:
            return per_ounce
    entry = currency_by_code(code)
    if entry is None:
        raise KeyError(code)
    return round(USD_PER_OUNCE[metal_index] * entry[2], 2)


def metal_index_by_name(name):
    try:
        return METAL_NAMES.index(name)
    except ValueError:
        return -1


# Fee bands in grams: (from, below, factor, constant); the fee of a payment
# of G grams in a band is G * factor + constant.
_FEE_BANDS = {
    "standard": (
        (0.0004, 0.1, 0.05, 0.0002),
        (0.1, 0.5, 0.0125, 0.00375),
        (0.5, 1.0, 0.0, 0.01),
        (1.0, 5.0, 0.01, 0.0),
        (5.0, None, 0.0, 0.05),
    ),
    "silver": (
        (0.02, 5.0, 0.05, 0.009),
        (5.0, 25.0, 0.0125, 0.1875),
        (25.0, 50.0, 0.0, 0.5),
        (50.0, 250.0, 0.01, 0.0),
        (250.0, None, 0.0, 2.5),
    ),
}


def fee_grams(metal_index, grams):
    """Fee in grams on a payment of the given weight in grams, or None when
    the weight lies below the smallest band (too small to be sent)."""
    bands = _FEE_BANDS["silver" if metal_index == 1 else "standard"]
    for low, below, factor, constant in bands:
        if grams >= low and (below is None or grams < below):
            return grams * factor + constant
    return None
