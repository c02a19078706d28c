"""The strategy as a plain CPython loop over lists, no system: the Python floor.

Fill rule: a resting buy fills, whole, on the first later quote whose ask is at
or below its limit, at its limit price.
"""
import time

import workload as wl


def run(bids, asks):
    working = {}            # order id -> (limit in ticks, quote index sent)
    orders = fills = cancels = price_ticks = 0
    for i, ask in enumerate(asks):
        if working:
            for order_id in [n for n, (limit, _) in working.items() if ask <= limit]:
                price_ticks += working.pop(order_id)[0]
                fills += 1
        if i and i % wl.EVERY == 0:
            for order_id in [n for n, (_, sent) in working.items() if wl.is_stale(sent, i)]:
                del working[order_id]
                cancels += 1
            if len(working) < wl.MAX_WORKING:
                orders += 1
                working[orders] = (bids[i] - 1, i)
    return orders, fills, cancels, price_ticks * wl.TICK


def main():
    quotes = wl.load()
    bids, asks = quotes["bid"].tolist(), quotes["ask"].tolist()
    start = time.perf_counter()
    orders, fills, cancels, price_sum = run(bids, asks)
    loop = time.perf_counter() - start
    wl.report("plain CPython loop", loop, len(quotes["ts"]), orders, fills, cancels, price_sum)


if __name__ == "__main__":
    main()
