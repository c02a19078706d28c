"""Market-data records: ticks, order books and bars."""
